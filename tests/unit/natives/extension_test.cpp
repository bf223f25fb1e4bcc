// The native extension table: its order, the lookup by name, the engine's own
// helpers, and the functions with interpreter 3.0's behaviour that this
// interpreter lacks.
#include <dlfcn.h>
#include <orvane/extension.h>

#include <sstream>

#include "natives_fixture.h"

namespace
{

// The documented order of the 506 entries.
const char *const documented_order =
    "mrb_raise mrb_raisef mrb_module_get mrb_module_get_under mrb_define_module_under "
    "mrb_class_get_under mrb_define_class_under mrb_define_module_function mrb_define_method "
    "mrb_define_class_method mrb_get_args mrb_str_new_cstr mrb_data_object_alloc "
    "orv_free_foreign_object orv_typecheck_float orv_typecheck_int orv_typecheck_bool "
    "orv_float_value orv_getruntime_error orv_getargument_error orv_typecheck_aggregate "
    "orv_upload_pixel_array orv_load_image orv_free_image orv_log_write mrb_Float mrb_Integer "
    "mrb_add_irep mrb_alias_method mrb_alloca mrb_any_to_s mrb_argnum_error mrb_ary_clear "
    "mrb_ary_concat mrb_ary_entry mrb_ary_join mrb_ary_modify mrb_ary_new mrb_ary_new_capa "
    "mrb_ary_new_from_values mrb_ary_pop mrb_ary_push mrb_ary_ref mrb_ary_replace "
    "mrb_ary_resize mrb_ary_set mrb_ary_shift mrb_ary_splat mrb_ary_splice mrb_ary_unshift "
    "mrb_assoc_new mrb_attr_get mrb_bug mrb_calloc mrb_check_array_type mrb_check_hash_type "
    "mrb_check_intern mrb_check_intern_cstr mrb_check_intern_str mrb_check_string_type "
    "mrb_check_type mrb_class_defined mrb_class_defined_id mrb_class_defined_under "
    "mrb_class_defined_under_id mrb_class_get mrb_class_get_id mrb_class_get_under_id "
    "mrb_class_name mrb_class_new mrb_class_path mrb_class_real mrb_close "
    "mrb_closure_new_cfunc mrb_cmp mrb_const_defined mrb_const_defined_at mrb_const_get "
    "mrb_const_remove mrb_const_set mrb_convert_to_integer mrb_cstr_to_dbl mrb_cstr_to_inum "
    "mrb_cv_defined mrb_cv_get mrb_cv_set mrb_data_check_get_ptr mrb_data_check_type "
    "mrb_data_get_ptr mrb_debug_get_filename mrb_debug_get_line mrb_debug_info_alloc "
    "mrb_debug_info_append_file mrb_debug_info_free mrb_default_allocf mrb_define_alias "
    "mrb_define_alias_id mrb_define_class mrb_define_class_id mrb_define_class_method_id "
    "mrb_define_class_under_id mrb_define_const mrb_define_const_id mrb_define_global_const "
    "mrb_define_method_id mrb_define_method_raw mrb_define_module "
    "mrb_define_module_function_id mrb_define_module_id mrb_define_module_under_id "
    "mrb_define_singleton_method mrb_define_singleton_method_id mrb_ensure "
    "mrb_ensure_array_type mrb_ensure_hash_type mrb_ensure_string_type mrb_eql mrb_equal "
    "mrb_exc_backtrace mrb_exc_get_id mrb_exc_new mrb_exc_new_str mrb_exc_raise mrb_f_raise "
    "mrb_fiber_alive_p mrb_fiber_resume mrb_fiber_yield mrb_field_write_barrier "
    "mrb_fixnum_to_str mrb_flo_to_fixnum mrb_float_read mrb_float_to_cstr mrb_float_to_str "
    "mrb_format mrb_free mrb_free_context mrb_frozen_error mrb_full_gc mrb_func_basic_p "
    "mrb_funcall mrb_funcall_argv mrb_funcall_id mrb_funcall_with_block mrb_garbage_collect "
    "mrb_gc_mark mrb_gc_protect mrb_gc_register mrb_gc_unregister mrb_generate_code "
    "mrb_get_arg1 mrb_get_argc mrb_get_argv mrb_get_backtrace mrb_gv_get mrb_gv_remove "
    "mrb_gv_set mrb_hash_clear mrb_hash_delete_key mrb_hash_dup mrb_hash_empty_p "
    "mrb_hash_fetch mrb_hash_foreach mrb_hash_get mrb_hash_key_p mrb_hash_keys mrb_hash_merge "
    "mrb_hash_new mrb_hash_new_capa mrb_hash_set mrb_hash_size mrb_hash_values "
    "mrb_include_module mrb_incremental_gc mrb_inspect mrb_instance_new mrb_intern "
    "mrb_intern_check mrb_intern_check_cstr mrb_intern_check_str mrb_intern_cstr "
    "mrb_intern_static mrb_intern_str mrb_iv_copy mrb_iv_defined mrb_iv_foreach mrb_iv_get "
    "mrb_iv_name_sym_check mrb_iv_name_sym_p mrb_iv_remove mrb_iv_set mrb_load_detect_file_cxt "
    "mrb_load_exec mrb_load_file mrb_load_file_cxt mrb_load_irep mrb_load_irep_buf "
    "mrb_load_irep_buf_cxt mrb_load_irep_cxt mrb_load_irep_file mrb_load_irep_file_cxt "
    "mrb_load_nstring mrb_load_nstring_cxt mrb_load_proc mrb_load_string mrb_load_string_cxt "
    "mrb_make_exception mrb_malloc mrb_malloc_simple mrb_method_search mrb_method_search_vm "
    "mrb_mod_cv_set mrb_module_get_id mrb_module_get_under_id mrb_module_new mrb_mt_foreach "
    "mrb_name_error mrb_no_method_error mrb_notimplement mrb_notimplement_m mrb_num_minus "
    "mrb_num_mul mrb_num_plus mrb_obj_alloc mrb_obj_as_string mrb_obj_class mrb_obj_classname "
    "mrb_obj_clone mrb_obj_dup mrb_obj_eq mrb_obj_equal mrb_obj_freeze mrb_obj_id "
    "mrb_obj_inspect mrb_obj_is_instance_of mrb_obj_is_kind_of mrb_obj_iv_defined "
    "mrb_obj_iv_get mrb_obj_iv_set mrb_obj_new mrb_obj_respond_to mrb_obj_to_sym "
    "mrb_object_dead_p mrb_open mrb_open_allocf mrb_open_core mrb_p mrb_parse_file "
    "mrb_parse_nstring mrb_parse_string mrb_parser_free mrb_parser_get_filename mrb_parser_new "
    "mrb_parser_parse mrb_parser_set_filename mrb_pool_alloc mrb_pool_can_realloc "
    "mrb_pool_close mrb_pool_open mrb_pool_realloc mrb_prepend_module mrb_print_backtrace "
    "mrb_print_error mrb_proc_cfunc_env_get mrb_proc_new_cfunc mrb_proc_new_cfunc_with_env "
    "mrb_protect mrb_ptr_to_str mrb_range_beg_len mrb_range_new mrb_range_ptr mrb_read_irep "
    "mrb_read_irep_buf mrb_realloc mrb_realloc_simple mrb_remove_method mrb_rescue "
    "mrb_rescue_exceptions mrb_respond_to mrb_show_copyright mrb_show_version "
    "mrb_singleton_class mrb_singleton_class_ptr mrb_stack_extend mrb_state_atexit "
    "mrb_str_append mrb_str_cat mrb_str_cat_cstr mrb_str_cat_str mrb_str_cmp mrb_str_concat "
    "mrb_str_dup mrb_str_equal mrb_str_index mrb_str_intern mrb_str_modify "
    "mrb_str_modify_keep_ascii mrb_str_new mrb_str_new_capa mrb_str_new_static mrb_str_plus "
    "mrb_str_resize mrb_str_strlen mrb_str_substr mrb_str_to_cstr mrb_str_to_dbl "
    "mrb_str_to_inum mrb_string_cstr mrb_string_type mrb_string_value_cstr "
    "mrb_string_value_len mrb_string_value_ptr mrb_sym_dump mrb_sym_name mrb_sym_name_len "
    "mrb_sym_str mrb_sys_fail mrb_to_flo mrb_to_int mrb_to_str mrb_top_run mrb_top_self "
    "mrb_type_convert mrb_type_convert_check mrb_undef_class_method mrb_undef_class_method_id "
    "mrb_undef_method mrb_undef_method_id mrb_vformat mrb_vm_const_get mrb_vm_const_set "
    "mrb_vm_cv_get mrb_vm_cv_set mrb_vm_define_class mrb_vm_define_module mrb_vm_exec "
    "mrb_vm_run mrb_vm_special_get mrb_vm_special_set mrb_warn mrb_word_boxing_cptr_value "
    "mrb_word_boxing_float_value mrb_word_boxing_int_value mrb_write_barrier mrb_yield "
    "mrb_yield_argv mrb_yield_with_class mrbc_cleanup_local_variables mrbc_context_free "
    "mrbc_context_new mrbc_filename mrbc_partial_hook mrb_obj_value mrb_nil_value "
    "mrb_int_value mrb_float_value mrb_symbol_value SDL_GetPlatform SDL_abs SDL_acos SDL_acosf "
    "SDL_asin SDL_asinf SDL_asprintf SDL_atan SDL_atan2 SDL_atan2f SDL_atanf SDL_atof SDL_atoi "
    "SDL_calloc SDL_ceil SDL_ceilf SDL_copysign SDL_copysignf SDL_cos SDL_cosf SDL_crc32 "
    "SDL_exp SDL_expf SDL_fabs SDL_fabsf SDL_floor SDL_floorf SDL_fmod SDL_fmodf SDL_free "
    "SDL_getenv SDL_iconv SDL_iconv_close SDL_iconv_open SDL_iconv_string SDL_isalnum "
    "SDL_isalpha SDL_isblank SDL_iscntrl SDL_isdigit SDL_isgraph SDL_islower SDL_isprint "
    "SDL_ispunct SDL_isspace SDL_isupper SDL_isxdigit SDL_itoa SDL_lltoa SDL_log SDL_log10 "
    "SDL_log10f SDL_logf SDL_lround SDL_lroundf SDL_ltoa SDL_malloc SDL_memcmp SDL_memcpy "
    "SDL_memmove SDL_memset SDL_pow SDL_powf SDL_qsort SDL_realloc SDL_round SDL_roundf "
    "SDL_scalbn SDL_scalbnf SDL_setenv SDL_sin SDL_sinf SDL_snprintf SDL_sqrt SDL_sqrtf "
    "SDL_sscanf SDL_strcasecmp SDL_strchr SDL_strcmp SDL_strdup SDL_strlcat SDL_strlcpy "
    "SDL_strlen SDL_strlwr SDL_strncasecmp SDL_strncmp SDL_strrchr SDL_strrev SDL_strstr "
    "SDL_strtod SDL_strtokr SDL_strtol SDL_strtoll SDL_strtoul SDL_strtoull SDL_strupr SDL_tan "
    "SDL_tanf SDL_tolower SDL_toupper SDL_trunc SDL_truncf SDL_uitoa SDL_ulltoa SDL_ultoa "
    "SDL_utf8strlcpy SDL_utf8strlen SDL_vasprintf SDL_vsnprintf SDL_vsscanf SDL_wcscasecmp "
    "SDL_wcscmp SDL_wcsdup SDL_wcslcat SDL_wcslcpy SDL_wcslen SDL_wcsncasecmp SDL_wcsncmp "
    "SDL_wcsstr PHYSFS_close PHYSFS_delete PHYSFS_enumerateFiles PHYSFS_eof PHYSFS_exists "
    "PHYSFS_fileLength PHYSFS_flush PHYSFS_freeList PHYSFS_getErrorByCode "
    "PHYSFS_getLastErrorCode PHYSFS_mkdir PHYSFS_openAppend PHYSFS_openRead PHYSFS_openWrite "
    "PHYSFS_readBytes PHYSFS_seek PHYSFS_stat PHYSFS_tell PHYSFS_writeBytes "
    "orv_android_get_jni_env orv_android_get_sdl_activity orv_android_get_bridge SDL_ThreadID "
    "SDL_GetThreadID SDL_CreateThread SDL_DetachThread SDL_WaitThread SDL_AtomicSet "
    "SDL_AtomicGet SDL_Delay SDL_GetTicks";

// The names in documented_order are read one by one and checked against the table at the same
// index, so the first word, "mrb_raise", must be name 0. Looking up each name must also give back
// the same pointer as extension_api_entry at that index, which ties the name, the position and the
// entry together.
TEST(ExtensionTableTest, EntriesFollowTheDocumentedOrder)
{
    std::istringstream names(documented_order);
    std::string name;
    size_t i = 0;
    while (names >> name) {
        // ASSERT ends the test before extension_api_name is asked for an index at or past
        // ORV_API_COUNT, so a documented list longer than the table fails here.
        ASSERT_LT(i, (size_t)ORV_API_COUNT);
        // The index goes into the failure message so a mismatch shows where the two orders first
        // part.
        EXPECT_EQ(name, extension_api_name(i)) << "entry " << i;
        void *entry = extension_api_entry(i);
        EXPECT_EQ(extension_api_lookup(name.c_str()), entry) << name;
        // The platform library's and file system's functions are the very
        // ones the process has.
        if (name.rfind("SDL_", 0) == 0 || name.rfind("PHYSFS_", 0) == 0) {
            // dlsym with RTLD_DEFAULT searches the process's global symbols, so each SDL_ and
            // PHYSFS_ entry must be the exact address of the function the process links against.
            EXPECT_EQ(entry, dlsym(RTLD_DEFAULT, name.c_str())) << name;
        } else if (name.rfind("orv_android_", 0) != 0) {
            // Every entry that is not an SDL_, PHYSFS_ or orv_android_ name must point at
            // something; the orv_android_ entries are left out of this check.
            EXPECT_NE(entry, nullptr) << name;
        }
        ++i;
    }
    // Together with the ASSERT above, this equality means the documented list and the table have
    // exactly the same length.
    EXPECT_EQ(i, (size_t)ORV_API_COUNT);
    // Asking for the name one past the last entry gives nullptr.
    EXPECT_EQ(extension_api_name(ORV_API_COUNT), nullptr);
    // An unknown name and a null name both give nullptr from the lookup.
    EXPECT_EQ(extension_api_lookup("no_such_function"), nullptr);
    EXPECT_EQ(extension_api_lookup(nullptr), nullptr);
    // The struct view of the same table: its named fields must hold the very functions the test
    // itself links, compared as void pointers.
    const orv_api *api = extension_api();
    EXPECT_EQ((void *)api->mrb_raise, (void *)&mrb_raise);
    EXPECT_EQ((void *)api->mrb_str_new_cstr, (void *)&mrb_str_new_cstr);
    // On this build the three Android hooks can be called, and each one returns nullptr.
    EXPECT_EQ(api->orv_android_get_jni_env(), nullptr);
    EXPECT_EQ(api->orv_android_get_sdl_activity(), nullptr);
    EXPECT_EQ(api->orv_android_get_bridge(), nullptr);
}

// The fixture adds the table pointer and the run and str helpers to NativesTest, which supplies
// mrb, eval and inspect.
class ExtensionApiTest : public NativesTest
{
  protected:
    // Calls go through api-> rather than the direct symbols, so the tests exercise the table's
    // entries.
    const orv_api *api = extension_api();

    // Runs call inside the interpreter: the inspect text of its value, or
    // "<raised Class: message>".
    template <typename F> std::string run(F call)
    {
        // The lambda passed to mrb_protect_error captures nothing, so it converts to a plain
        // function pointer. The callable therefore reaches it by address, through the void*
        // user-data argument.
        struct box {
            F *call;
            mrb_state *mrb;
        } b{&call, mrb};
        // mrb_protect_error sets error to true when the call raises, and v is then the exception
        // object instead of a result.
        mrb_bool error = FALSE;
        mrb_value v = mrb_protect_error(
            mrb, [](mrb_state *, void *ud) -> mrb_value { return (*((box *)ud)->call)(); }, &b,
            &error);
        if (error) {
            // The text comes from calling the Ruby method "message" on the exception. With the
            // class name it forms, for example, "<raised TypeError: body failed>".
            mrb_value msg = mrb_funcall(mrb, v, "message", 0);
            return std::string("<raised ") + mrb_obj_classname(mrb, v) + ": " +
                   RSTRING_CSTR(mrb, msg) + ">";
        }
        // A successful value is inspected, so strings come back quoted ("a" gives "\"a\"") and nil
        // comes back as "nil".
        mrb_value s = mrb_inspect(mrb, v);
        return RSTRING_CSTR(mrb, s);
    }

    // Builds a Ruby string from a C string in the test's interpreter, for use as an argument.
    mrb_value str(const char *text)
    {
        return mrb_str_new_cstr(mrb, text);
    }
};

// Each case pairs what run produced with the expected text. Where only the exception class is
// fixed, a prefix is compared: substr(0, 23) keeps "<raised ArgumentError: " (8 + 13 + 2
// characters) and substr(0, 19) keeps "<raised TypeError: ".
TEST_F(ExtensionApiTest, ConversionsBehaveAsBefore)
{
    // The two objects answer only to_f or to_i. They are kept in globals so the C side can fetch
    // them and check conversion through those methods.
    eval("$with_to_f = Object.new; def $with_to_f.to_f; 4.5; end; "
         "$with_to_i = Object.new; def $with_to_i.to_i; 9; end");
    mrb_value with_to_f = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$with_to_f"));
    mrb_value with_to_i = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$with_to_i"));
    mrb_value nil = mrb_nil_value();
    // Every run call happens while the array is being initialized, in order, before any
    // comparison; a raising case is captured as text and does not end the test.
    struct {
        std::string got, expected;
    } const cases[] = {
        {run([&] { return api->mrb_Float(mrb, mrb_fixnum_value(3)); }), "3.0"},
        {run([&] { return api->mrb_Float(mrb, str("1.5")); }), "1.5"},
        {run([&] { return api->mrb_Float(mrb, with_to_f); }), "4.5"},
        {run([&] { return api->mrb_Float(mrb, nil); }),
         "<raised TypeError: can't convert nil into Float>"},
        {run([&] { return api->mrb_Float(mrb, str("abc")); }).substr(0, 23),
         "<raised ArgumentError: "},
        {run([&] { return api->mrb_Integer(mrb, str("0x1A")); }), "26"},
        {run([&] { return api->mrb_Integer(mrb, mrb_float_value(mrb, -3.7)); }), "-3"},
        {run([&] { return api->mrb_Integer(mrb, nil); }),
         "<raised TypeError: can't convert nil into Integer>"},
        {run([&] { return api->mrb_Integer(mrb, str("12abc")); }).substr(0, 23),
         "<raised ArgumentError: "},
        {run([&] { return api->mrb_convert_to_integer(mrb, str("ff"), 16); }), "255"},
        {run([&] { return api->mrb_convert_to_integer(mrb, mrb_fixnum_value(5), 10); }),
         "<raised ArgumentError: base specified for non string value>"},
        {run([&] { return api->mrb_convert_to_integer(mrb, nil, 2); }),
         "<raised ArgumentError: base specified for non string value>"},
        {run([&] { return mrb_float_value(mrb, api->mrb_cstr_to_dbl(mrb, "2.5x", FALSE)); }),
         "2.5"},
        {run([&] {
             // mrb_cstr_to_dbl returns a C double, so the result is wrapped in a Float for
             // inspection. With the check flag TRUE, the trailing "x" in "2.5x" raises before the
             // wrap, while FALSE in the case above stops at "2.5".
             return mrb_float_value(mrb, api->mrb_cstr_to_dbl(mrb, "2.5x", TRUE));
         }).substr(0, 23),
         "<raised ArgumentError: "},
        {run([&] { return api->mrb_cstr_to_inum(mrb, "z", 36, TRUE); }), "35"},
        {run([&] { return api->mrb_cstr_to_inum(mrb, "4x", 10, FALSE); }), "4"},
        {run([&] { return api->mrb_cstr_to_inum(mrb, "4x", 10, TRUE); }).substr(0, 23),
         "<raised ArgumentError: "},
        {run([&] { return api->mrb_str_to_inum(mrb, str("0b101"), 0, TRUE); }), "5"},
        {run([&] { return api->mrb_fixnum_to_str(mrb, mrb_fixnum_value(255), 16); }), "\"ff\""},
        {run([&] { return api->mrb_flo_to_fixnum(mrb, mrb_float_value(mrb, -2.9)); }), "-2"},
        {run([&] { return api->mrb_string_type(mrb, str("a")); }), "\"a\""},
        {run([&] { return api->mrb_string_type(mrb, mrb_fixnum_value(1)); }).substr(0, 19),
         "<raised TypeError: "},
        {run([&] { return api->mrb_to_str(mrb, nil); }).substr(0, 19), "<raised TypeError: "},
        {run([&] { return mrb_float_value(mrb, api->mrb_to_flo(mrb, mrb_fixnum_value(3))); }),
         "3.0"},
        {run([&] { return mrb_float_value(mrb, api->mrb_to_flo(mrb, with_to_f)); }), "4.5"},
        {run([&] { return mrb_float_value(mrb, api->mrb_to_flo(mrb, str("1"))); }),
         "<raised TypeError: non float value>"},
        {run([&] { return mrb_float_value(mrb, api->mrb_to_flo(mrb, nil)); }),
         "<raised TypeError: non float value>"},
        {run([&] { return api->mrb_to_int(mrb, mrb_float_value(mrb, 2.9)); }), "2"},
        {run([&] { return api->mrb_to_int(mrb, with_to_i); }), "9"},
        {run([&] { return api->mrb_to_int(mrb, str("1")); }),
         "<raised TypeError: can't convert String to Integer>"},
        {run([&] { return api->mrb_word_boxing_int_value(mrb, -7); }), "-7"},
        {run([&] { return api->mrb_word_boxing_int_value(mrb, INT64_MIN); }),
         "-9223372036854775808"},
        {run([&] { return api->mrb_word_boxing_float_value(mrb, -2.5); }), "-2.5"},
        {run([&] { return api->mrb_ary_ref(mrb, eval("[1, 2, 3]"), -1); }), "3"},
        {run([&] { return api->mrb_ary_ref(mrb, eval("[1, 2, 3]"), 3); }), "nil"},
    };
    // All results are compared after they have been gathered.
    for (const auto &c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
    // mrb_float_to_cstr writes into the 32-byte buf and returns the text's length. "%.2f" of
    // 3.14159 gives "3.14", so the returned count is 4 and buf holds the text.
    char buf[32];
    EXPECT_EQ(run([&] {
                  return mrb_fixnum_value(
                      api->mrb_float_to_cstr(mrb, buf, sizeof buf, "%.2f", 3.14159));
              }),
              "4");
    EXPECT_STREQ(buf, "3.14");
    // Each of these formats must be refused with ArgumentError: an integer conversion, text after
    // or before the conversion ("%%", a leading "x"), "%.f" with no precision digits, and the
    // empty string.
    const char *bad_formats[] = {"%d", "%.2f%%", "x%f", "%.f", ""};
    for (const char *format : bad_formats) {
        // buf is reused, and only the raised message is checked for these formats.
        EXPECT_EQ(run([&] {
                      return mrb_fixnum_value(
                          api->mrb_float_to_cstr(mrb, buf, sizeof buf, format, 1.0));
                  }),
                  "<raised ArgumentError: invalid format string>")
            << format;
    }
}

// A callback body that always fails. mrb_raise unwinds and does not return, so the return only
// satisfies the signature.
mrb_value raise_type_error(mrb_state *mrb, mrb_value)
{
    mrb_raise(mrb, E_TYPE_ERROR, "body failed");
    return mrb_nil_value();
}

// ScriptError is not a subclass of StandardError, which lets the test show which exceptions
// mrb_rescue lets through.
mrb_value raise_script_error(mrb_state *mrb, mrb_value)
{
    mrb_raise(mrb, mrb_class_get(mrb, "ScriptError"), "not a standard error");
    return mrb_nil_value();
}

// Returns its data unchanged, so a result shows which callback ran and with what.
mrb_value answer_data(mrb_state *, mrb_value data)
{
    return data;
}

// Appends the data to $trail.
mrb_value note(mrb_state *mrb, mrb_value data)
{
    // $trail must already hold an array, which the test sets with eval before using note. Each
    // call adds one element, so the array counts the calls.
    mrb_value trail = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$trail"));
    mrb_ary_push(mrb, trail, data);
    return mrb_nil_value();
}

TEST_F(ExtensionApiTest, ProtectEnsureAndRescue)
{
    // state starts TRUE, so a FALSE afterwards proves that mrb_protect wrote it on success.
    mrb_bool state = TRUE;
    mrb_value v = api->mrb_protect(mrb, answer_data, mrb_fixnum_value(5), &state);
    EXPECT_FALSE(state);
    EXPECT_EQ(mrb_integer(v), 5);
    // When the body raises, state becomes TRUE and the returned value is the exception itself.
    v = api->mrb_protect(mrb, raise_type_error, mrb_nil_value(), &state);
    EXPECT_TRUE(state);
    EXPECT_TRUE(mrb_obj_is_kind_of(mrb, v, E_TYPE_ERROR));
    // After a protected raise the interpreter holds no pending exception.
    EXPECT_EQ(mrb->exc, nullptr);

    eval("$trail = []");
    mrb_value one = mrb_fixnum_value(1), two = mrb_fixnum_value(2);
    // The ensure callback runs with two whether the body returns or raises, and the raise still
    // reaches run. Two calls therefore leave [2, 2] in $trail.
    EXPECT_EQ(run([&] { return api->mrb_ensure(mrb, answer_data, one, note, two); }), "1");
    EXPECT_EQ(run([&] { return api->mrb_ensure(mrb, raise_type_error, one, note, two); }),
              "<raised TypeError: body failed>");
    EXPECT_EQ(inspect("$trail"), "[2, 2]");

    mrb_value rescued = str("rescued");
    // With no raise, mrb_rescue returns the body's value. When the body raises a TypeError, it
    // returns the rescue callback's value, here its data "rescued".
    EXPECT_EQ(run([&] { return api->mrb_rescue(mrb, answer_data, one, answer_data, rescued); }),
              "1");
    EXPECT_EQ(
        run([&] { return api->mrb_rescue(mrb, raise_type_error, one, answer_data, rescued); }),
        "\"rescued\"");
    // A ScriptError is not rescued and passes on to run.
    EXPECT_EQ(
        run([&] { return api->mrb_rescue(mrb, raise_script_error, one, answer_data, rescued); }),
        "<raised ScriptError: not a standard error>");
    // With only ArgumentError listed, TypeError goes on up. Listing StandardError, an ancestor of
    // TypeError, makes it caught, so the listed classes match by kind. The counts 1 and 2 are the
    // array lengths.
    struct RClass *only_argument[] = {E_ARGUMENT_ERROR};
    struct RClass *type_or_argument[] = {E_ARGUMENT_ERROR, mrb->eStandardError_class};
    EXPECT_EQ(run([&] {
                  return api->mrb_rescue_exceptions(mrb, raise_type_error, one, answer_data,
                                                    rescued, 1, only_argument);
              }),
              "<raised TypeError: body failed>");
    EXPECT_EQ(run([&] {
                  return api->mrb_rescue_exceptions(mrb, raise_type_error, one, answer_data,
                                                    rescued, 2, type_or_argument);
              }),
              "\"rescued\"");
}

TEST_F(ExtensionApiTest, HelpersCheckTypesAndFreeObjects)
{
    // orv_typecheck_bool returns nothing, so the wrapper answers "true" when no exception is
    // raised and the raised text otherwise.
    auto check_bool = [&](mrb_value v) {
        return run([&] {
            api->orv_typecheck_bool(mrb, v);
            return mrb_true_value();
        });
    };
    // nil passes as well as false. A Fixnum or a Symbol raises, and the message names its class.
    EXPECT_EQ(check_bool(mrb_nil_value()), "true");
    EXPECT_EQ(check_bool(mrb_false_value()), "true");
    EXPECT_EQ(check_bool(mrb_fixnum_value(1)),
              "<raised TypeError: wrong argument type Fixnum (expected true or false)>");
    EXPECT_EQ(check_bool(mrb_symbol_value(mrb_intern_lit(mrb, "yes"))),
              "<raised TypeError: wrong argument type Symbol (expected true or false)>");
    // Both checks run in one call, so either one raising would change the result.
    EXPECT_EQ(run([&] {
                  api->orv_typecheck_float(mrb, mrb_float_value(mrb, 1.5));
                  api->orv_typecheck_int(mrb, mrb_fixnum_value(1));
                  return mrb_true_value();
              }),
              "true");
    // There is no numeric coercion: a Fixnum fails the float check, and the Float 1.0 fails the
    // int check below.
    EXPECT_EQ(run([&] {
                  api->orv_typecheck_float(mrb, mrb_fixnum_value(1));
                  return mrb_true_value();
              }).substr(0, 19),
              "<raised TypeError: ");
    EXPECT_EQ(run([&] {
                  api->orv_typecheck_int(mrb, mrb_float_value(mrb, 1.0));
                  return mrb_true_value();
              }).substr(0, 19),
              "<raised TypeError: ");

    // A native object: its data is freed with it when it owns it.
    static const mrb_data_type thing_type = {"Thing", api->orv_free_foreign_object};
    // other_type has the same name field and the same free function but a different address. The
    // aggregate check still rejects the Thing object with it, so the type is matched by address,
    // not by contents.
    static const mrb_data_type other_type = {"Other", api->orv_free_foreign_object};
    struct RClass *thing = mrb_define_class(mrb, "Thing", mrb->object_class);
    // Marks instances of Thing as data objects, so they can carry a native pointer and data type.
    MRB_SET_INSTANCE_TT(thing, MRB_TT_DATA);
    // The wrapper and its 64-byte payload both come from mrb_malloc, the interpreter's allocator.
    auto *object = (orv_foreign_object *)mrb_malloc(mrb, sizeof(orv_foreign_object));
    *object = {ORV_FOREIGN_HEAP, 1, mrb_malloc(mrb, 64)};
    // The data object carries thing_type, whose free function runs when the object is collected.
    mrb_value value = mrb_obj_value(mrb_data_object_alloc(mrb, thing, object, &thing_type));
    auto check_thing = [&](mrb_value v, const mrb_data_type *type) {
        return run([&] {
            api->orv_typecheck_aggregate(mrb, v, thing, type);
            return mrb_true_value();
        });
    };
    EXPECT_EQ(check_thing(value, &thing_type), "true");
    // The message shows "expected Thing" even when only the data type differs, because the class
    // given to the check is thing.
    EXPECT_EQ(check_thing(value, &other_type),
              "<raised TypeError: wrong argument type Thing (expected Thing)>");
    // Values of other kinds are rejected, and their class name appears in the message: nil for nil
    // and String for a string.
    EXPECT_EQ(check_thing(mrb_nil_value(), &thing_type),
              "<raised TypeError: wrong argument type nil (expected Thing)>");
    EXPECT_EQ(check_thing(str("x"), &thing_type),
              "<raised TypeError: wrong argument type String (expected Thing)>");
    // Freed by the collector (LeakSanitizer checks the data goes too).
    mrb_full_gc(mrb);

    // The error accessors answer the interpreter's own RuntimeError and ArgumentError classes.
    EXPECT_EQ(api->orv_getruntime_error(mrb), E_RUNTIME_ERROR);
    EXPECT_EQ(api->orv_getargument_error(mrb), E_ARGUMENT_ERROR);
    // 0.25 is exact in binary, so comparing with == after the round trip is exact.
    mrb_value f = api->orv_float_value(mrb, 0.25);
    EXPECT_EQ(mrb_float(f), 0.25);
}

} // namespace
