/* Native extensions: what a shared library that a game loads with
 * FFI::Misc#zel_dlopen compiles against.
 *
 * A game ships its library as "native/<platform>/<name>.so" in its
 * directory or in the archive appended to the executable (<platform> is what
 * FFI::Misc#get_dlopen_path answers: "linux-amd64", "linux-raspberrypi" or
 * "linux-arm64"). The engine loads it once per process and, after every load
 * and after every reboot of the interpreter that loads it again, calls the
 * entry points below that the library defines, in this order:
 *
 *   orv_register_c_extensions(lookup, mrb, ffi_module)
 *   orv_register_c_extensions_with_api(mrb, api)
 *
 * The library links against nothing of the engine: it reaches every
 * interpreter, SDL2 and PhysicsFS function through the table (or through
 * lookup by name). Functions the interpreter's headers define inline or as
 * macros that expand to other functions (E_RUNTIME_ERROR, mrb_intern_lit,
 * mrb_str_new_lit, ...) would leave the library with symbols the loader
 * cannot resolve: use the table's entries instead (orv_getruntime_error,
 * mrb_intern_cstr, mrb_str_new_cstr, ...).
 *
 * Thread: both entry points and every method they define run on the
 * simulation thread, inside Ruby calls.
 * Ownership: the table belongs to the engine and lives as long as the process;
 * the library is never unloaded. */
#ifndef ORVANE_EXTENSION_H
#define ORVANE_EXTENSION_H

#include <stddef.h>
#include <stdint.h>

/* The engine's interpreter is built with these settings (unboxed 16-byte
 * values, 64-bit Integers, the debug hook): an extension must read values and
 * the interpreter's state in the same layout, so they are set here, before
 * the interpreter's headers. */
#if defined(MRB_WORD_BOXING) || defined(MRB_NAN_BOXING) || defined(MRB_INT32)
#error "the engine's interpreter has no boxing and 64-bit Integers"
#endif
#ifndef MRB_NO_BOXING
#define MRB_NO_BOXING
#endif
#ifndef MRB_INT64
#define MRB_INT64
#endif
#ifndef MRB_USE_DEBUG_HOOK
#define MRB_USE_DEBUG_HOOK
#endif
#ifndef MRB_USE_RATIONAL
#define MRB_USE_RATIONAL
#endif
#ifndef MRB_USE_COMPLEX
#define MRB_USE_COMPLEX
#endif

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/data.h>
#include <mruby/irep.h>
#include <mruby/debug.h>
#include <mruby/dump.h>
#include <mruby/error.h>
#include <mruby/gc.h>
#include <mruby/hash.h>
#include <mruby/numeric.h>
#include <mruby/object.h>
#include <mruby/proc.h>
#include <mruby/range.h>
#include <mruby/string.h>
#include <mruby/value.h>
#include <mruby/variable.h>
#include <mruby/version.h>
#include <SDL.h>
#include <physfs.h>

/* These names are macros over other functions in this interpreter; the table
 * has them as entries of their own, so that api->mrb_to_int(mrb, v) calls the
 * entry. */
#undef mrb_ary_ref
#undef mrb_fixnum_to_str
#undef mrb_flo_to_fixnum
#undef mrb_str_to_inum
#undef mrb_string_type
#undef mrb_to_flo
#undef mrb_to_int
#undef mrb_to_str

#ifdef __cplusplus
extern "C" {
#endif

/* The number of entries of struct orv_api. */
#define ORV_API_COUNT 506

/* A native object an extension keeps in an mrb_data_type's data, freed by
 * orv_free_foreign_object (usable as the type's dfree): when kind is
 * ORV_FOREIGN_HEAP and owns_data is nonzero, data is freed with mrb_free;
 * then the object itself is. Allocate both with mrb_malloc. */
#define ORV_FOREIGN_HEAP 1
struct orv_foreign_object {
    int32_t kind;
    int32_t owns_data;
    void *data;
};

/* Every entry in table order. LIB(name): the interpreter's, SDL2's or
 * PhysicsFS's function of that name, with the type its header declares.
 * OWN(name, result, parameters): supplied by the engine: its own helpers
 * (orv_*), real functions for the interpreter's inline value constructors,
 * and functions with the signature and behaviour of interpreter 3.0 for the
 * names this interpreter has only as macros or no longer has. */
/* One entry a line, as the table is read. */
/* clang-format off */
#define ORV_API_TABLE(LIB, OWN) \
    LIB(mrb_raise) \
    LIB(mrb_raisef) \
    LIB(mrb_module_get) \
    LIB(mrb_module_get_under) \
    LIB(mrb_define_module_under) \
    LIB(mrb_class_get_under) \
    LIB(mrb_define_class_under) \
    LIB(mrb_define_module_function) \
    LIB(mrb_define_method) \
    LIB(mrb_define_class_method) \
    LIB(mrb_get_args) \
    LIB(mrb_str_new_cstr) \
    LIB(mrb_data_object_alloc) \
    OWN(orv_free_foreign_object, void, (mrb_state *, void *)) \
    OWN(orv_typecheck_float, void, (mrb_state *, mrb_value)) \
    OWN(orv_typecheck_int, void, (mrb_state *, mrb_value)) \
    OWN(orv_typecheck_bool, void, (mrb_state *, mrb_value)) \
    OWN(orv_float_value, mrb_value, (mrb_state *, double)) \
    OWN(orv_getruntime_error, struct RClass *, (mrb_state *)) \
    OWN(orv_getargument_error, struct RClass *, (mrb_state *)) \
    OWN(orv_typecheck_aggregate, void, (mrb_state *, mrb_value, struct RClass *, const struct mrb_data_type *)) \
    OWN(orv_upload_pixel_array, void, (const char *, int, int, const uint32_t *)) \
    OWN(orv_load_image, void *, (const char *, int *, int *)) \
    OWN(orv_free_image, void, (void *)) \
    OWN(orv_log_write, void, (const char *, int32_t, const char *)) \
    OWN(mrb_Float, mrb_value, (mrb_state *, mrb_value)) \
    OWN(mrb_Integer, mrb_value, (mrb_state *, mrb_value)) \
    LIB(mrb_add_irep) \
    LIB(mrb_alias_method) \
    LIB(mrb_alloca) \
    LIB(mrb_any_to_s) \
    LIB(mrb_argnum_error) \
    LIB(mrb_ary_clear) \
    LIB(mrb_ary_concat) \
    LIB(mrb_ary_entry) \
    LIB(mrb_ary_join) \
    LIB(mrb_ary_modify) \
    LIB(mrb_ary_new) \
    LIB(mrb_ary_new_capa) \
    LIB(mrb_ary_new_from_values) \
    LIB(mrb_ary_pop) \
    LIB(mrb_ary_push) \
    OWN(mrb_ary_ref, mrb_value, (mrb_state *, mrb_value, mrb_int)) \
    LIB(mrb_ary_replace) \
    LIB(mrb_ary_resize) \
    LIB(mrb_ary_set) \
    LIB(mrb_ary_shift) \
    LIB(mrb_ary_splat) \
    LIB(mrb_ary_splice) \
    LIB(mrb_ary_unshift) \
    LIB(mrb_assoc_new) \
    LIB(mrb_attr_get) \
    LIB(mrb_bug) \
    LIB(mrb_calloc) \
    LIB(mrb_check_array_type) \
    LIB(mrb_check_hash_type) \
    LIB(mrb_check_intern) \
    LIB(mrb_check_intern_cstr) \
    LIB(mrb_check_intern_str) \
    LIB(mrb_check_string_type) \
    LIB(mrb_check_type) \
    LIB(mrb_class_defined) \
    LIB(mrb_class_defined_id) \
    LIB(mrb_class_defined_under) \
    LIB(mrb_class_defined_under_id) \
    LIB(mrb_class_get) \
    LIB(mrb_class_get_id) \
    LIB(mrb_class_get_under_id) \
    LIB(mrb_class_name) \
    LIB(mrb_class_new) \
    LIB(mrb_class_path) \
    LIB(mrb_class_real) \
    LIB(mrb_close) \
    LIB(mrb_closure_new_cfunc) \
    LIB(mrb_cmp) \
    LIB(mrb_const_defined) \
    LIB(mrb_const_defined_at) \
    LIB(mrb_const_get) \
    LIB(mrb_const_remove) \
    LIB(mrb_const_set) \
    OWN(mrb_convert_to_integer, mrb_value, (mrb_state *, mrb_value, mrb_int)) \
    OWN(mrb_cstr_to_dbl, double, (mrb_state *, const char *, mrb_bool)) \
    OWN(mrb_cstr_to_inum, mrb_value, (mrb_state *, const char *, mrb_int, mrb_bool)) \
    LIB(mrb_cv_defined) \
    LIB(mrb_cv_get) \
    LIB(mrb_cv_set) \
    LIB(mrb_data_check_get_ptr) \
    LIB(mrb_data_check_type) \
    LIB(mrb_data_get_ptr) \
    LIB(mrb_debug_get_filename) \
    LIB(mrb_debug_get_line) \
    LIB(mrb_debug_info_alloc) \
    LIB(mrb_debug_info_append_file) \
    LIB(mrb_debug_info_free) \
    LIB(mrb_default_allocf) \
    LIB(mrb_define_alias) \
    LIB(mrb_define_alias_id) \
    LIB(mrb_define_class) \
    LIB(mrb_define_class_id) \
    LIB(mrb_define_class_method_id) \
    LIB(mrb_define_class_under_id) \
    LIB(mrb_define_const) \
    LIB(mrb_define_const_id) \
    LIB(mrb_define_global_const) \
    LIB(mrb_define_method_id) \
    LIB(mrb_define_method_raw) \
    LIB(mrb_define_module) \
    LIB(mrb_define_module_function_id) \
    LIB(mrb_define_module_id) \
    LIB(mrb_define_module_under_id) \
    LIB(mrb_define_singleton_method) \
    LIB(mrb_define_singleton_method_id) \
    OWN(mrb_ensure, mrb_value, (mrb_state *, mrb_func_t, mrb_value, mrb_func_t, mrb_value)) \
    LIB(mrb_ensure_array_type) \
    LIB(mrb_ensure_hash_type) \
    LIB(mrb_ensure_string_type) \
    LIB(mrb_eql) \
    LIB(mrb_equal) \
    LIB(mrb_exc_backtrace) \
    LIB(mrb_exc_get_id) \
    LIB(mrb_exc_new) \
    LIB(mrb_exc_new_str) \
    LIB(mrb_exc_raise) \
    LIB(mrb_f_raise) \
    LIB(mrb_fiber_alive_p) \
    LIB(mrb_fiber_resume) \
    LIB(mrb_fiber_yield) \
    LIB(mrb_field_write_barrier) \
    OWN(mrb_fixnum_to_str, mrb_value, (mrb_state *, mrb_value, mrb_int)) \
    OWN(mrb_flo_to_fixnum, mrb_value, (mrb_state *, mrb_value)) \
    LIB(mrb_float_read) \
    OWN(mrb_float_to_cstr, int, (mrb_state *, char *, size_t, const char *, double)) \
    LIB(mrb_float_to_str) \
    LIB(mrb_format) \
    LIB(mrb_free) \
    LIB(mrb_free_context) \
    LIB(mrb_frozen_error) \
    LIB(mrb_full_gc) \
    LIB(mrb_func_basic_p) \
    LIB(mrb_funcall) \
    LIB(mrb_funcall_argv) \
    LIB(mrb_funcall_id) \
    LIB(mrb_funcall_with_block) \
    LIB(mrb_garbage_collect) \
    LIB(mrb_gc_mark) \
    LIB(mrb_gc_protect) \
    LIB(mrb_gc_register) \
    LIB(mrb_gc_unregister) \
    LIB(mrb_generate_code) \
    LIB(mrb_get_arg1) \
    LIB(mrb_get_argc) \
    LIB(mrb_get_argv) \
    LIB(mrb_get_backtrace) \
    LIB(mrb_gv_get) \
    LIB(mrb_gv_remove) \
    LIB(mrb_gv_set) \
    LIB(mrb_hash_clear) \
    LIB(mrb_hash_delete_key) \
    LIB(mrb_hash_dup) \
    LIB(mrb_hash_empty_p) \
    LIB(mrb_hash_fetch) \
    LIB(mrb_hash_foreach) \
    LIB(mrb_hash_get) \
    LIB(mrb_hash_key_p) \
    LIB(mrb_hash_keys) \
    LIB(mrb_hash_merge) \
    LIB(mrb_hash_new) \
    LIB(mrb_hash_new_capa) \
    LIB(mrb_hash_set) \
    LIB(mrb_hash_size) \
    LIB(mrb_hash_values) \
    LIB(mrb_include_module) \
    LIB(mrb_incremental_gc) \
    LIB(mrb_inspect) \
    LIB(mrb_instance_new) \
    LIB(mrb_intern) \
    LIB(mrb_intern_check) \
    LIB(mrb_intern_check_cstr) \
    LIB(mrb_intern_check_str) \
    LIB(mrb_intern_cstr) \
    LIB(mrb_intern_static) \
    LIB(mrb_intern_str) \
    LIB(mrb_iv_copy) \
    LIB(mrb_iv_defined) \
    LIB(mrb_iv_foreach) \
    LIB(mrb_iv_get) \
    LIB(mrb_iv_name_sym_check) \
    LIB(mrb_iv_name_sym_p) \
    LIB(mrb_iv_remove) \
    LIB(mrb_iv_set) \
    LIB(mrb_load_detect_file_cxt) \
    LIB(mrb_load_exec) \
    LIB(mrb_load_file) \
    LIB(mrb_load_file_cxt) \
    LIB(mrb_load_irep) \
    LIB(mrb_load_irep_buf) \
    LIB(mrb_load_irep_buf_cxt) \
    LIB(mrb_load_irep_cxt) \
    LIB(mrb_load_irep_file) \
    LIB(mrb_load_irep_file_cxt) \
    LIB(mrb_load_nstring) \
    LIB(mrb_load_nstring_cxt) \
    LIB(mrb_load_proc) \
    LIB(mrb_load_string) \
    LIB(mrb_load_string_cxt) \
    LIB(mrb_make_exception) \
    LIB(mrb_malloc) \
    LIB(mrb_malloc_simple) \
    LIB(mrb_method_search) \
    LIB(mrb_method_search_vm) \
    LIB(mrb_mod_cv_set) \
    LIB(mrb_module_get_id) \
    LIB(mrb_module_get_under_id) \
    LIB(mrb_module_new) \
    LIB(mrb_mt_foreach) \
    LIB(mrb_name_error) \
    LIB(mrb_no_method_error) \
    LIB(mrb_notimplement) \
    LIB(mrb_notimplement_m) \
    LIB(mrb_num_minus) \
    LIB(mrb_num_mul) \
    LIB(mrb_num_plus) \
    LIB(mrb_obj_alloc) \
    LIB(mrb_obj_as_string) \
    LIB(mrb_obj_class) \
    LIB(mrb_obj_classname) \
    LIB(mrb_obj_clone) \
    LIB(mrb_obj_dup) \
    LIB(mrb_obj_eq) \
    LIB(mrb_obj_equal) \
    LIB(mrb_obj_freeze) \
    LIB(mrb_obj_id) \
    LIB(mrb_obj_inspect) \
    LIB(mrb_obj_is_instance_of) \
    LIB(mrb_obj_is_kind_of) \
    LIB(mrb_obj_iv_defined) \
    LIB(mrb_obj_iv_get) \
    LIB(mrb_obj_iv_set) \
    LIB(mrb_obj_new) \
    LIB(mrb_obj_respond_to) \
    LIB(mrb_obj_to_sym) \
    LIB(mrb_object_dead_p) \
    LIB(mrb_open) \
    LIB(mrb_open_allocf) \
    LIB(mrb_open_core) \
    LIB(mrb_p) \
    LIB(mrb_parse_file) \
    LIB(mrb_parse_nstring) \
    LIB(mrb_parse_string) \
    LIB(mrb_parser_free) \
    LIB(mrb_parser_get_filename) \
    LIB(mrb_parser_new) \
    LIB(mrb_parser_parse) \
    LIB(mrb_parser_set_filename) \
    LIB(mrb_pool_alloc) \
    LIB(mrb_pool_can_realloc) \
    LIB(mrb_pool_close) \
    LIB(mrb_pool_open) \
    LIB(mrb_pool_realloc) \
    LIB(mrb_prepend_module) \
    LIB(mrb_print_backtrace) \
    LIB(mrb_print_error) \
    LIB(mrb_proc_cfunc_env_get) \
    LIB(mrb_proc_new_cfunc) \
    LIB(mrb_proc_new_cfunc_with_env) \
    OWN(mrb_protect, mrb_value, (mrb_state *, mrb_func_t, mrb_value, mrb_bool *)) \
    LIB(mrb_ptr_to_str) \
    LIB(mrb_range_beg_len) \
    LIB(mrb_range_new) \
    LIB(mrb_range_ptr) \
    LIB(mrb_read_irep) \
    LIB(mrb_read_irep_buf) \
    LIB(mrb_realloc) \
    LIB(mrb_realloc_simple) \
    LIB(mrb_remove_method) \
    OWN(mrb_rescue, mrb_value, (mrb_state *, mrb_func_t, mrb_value, mrb_func_t, mrb_value)) \
    OWN(mrb_rescue_exceptions, mrb_value, (mrb_state *, mrb_func_t, mrb_value, mrb_func_t, mrb_value, mrb_int, struct RClass **)) \
    LIB(mrb_respond_to) \
    LIB(mrb_show_copyright) \
    LIB(mrb_show_version) \
    LIB(mrb_singleton_class) \
    LIB(mrb_singleton_class_ptr) \
    LIB(mrb_stack_extend) \
    LIB(mrb_state_atexit) \
    LIB(mrb_str_append) \
    LIB(mrb_str_cat) \
    LIB(mrb_str_cat_cstr) \
    LIB(mrb_str_cat_str) \
    LIB(mrb_str_cmp) \
    LIB(mrb_str_concat) \
    LIB(mrb_str_dup) \
    LIB(mrb_str_equal) \
    LIB(mrb_str_index) \
    LIB(mrb_str_intern) \
    LIB(mrb_str_modify) \
    LIB(mrb_str_modify_keep_ascii) \
    LIB(mrb_str_new) \
    LIB(mrb_str_new_capa) \
    LIB(mrb_str_new_static) \
    LIB(mrb_str_plus) \
    LIB(mrb_str_resize) \
    LIB(mrb_str_strlen) \
    LIB(mrb_str_substr) \
    LIB(mrb_str_to_cstr) \
    LIB(mrb_str_to_dbl) \
    OWN(mrb_str_to_inum, mrb_value, (mrb_state *, mrb_value, mrb_int, mrb_bool)) \
    LIB(mrb_string_cstr) \
    OWN(mrb_string_type, mrb_value, (mrb_state *, mrb_value)) \
    LIB(mrb_string_value_cstr) \
    LIB(mrb_string_value_len) \
    LIB(mrb_string_value_ptr) \
    LIB(mrb_sym_dump) \
    LIB(mrb_sym_name) \
    LIB(mrb_sym_name_len) \
    LIB(mrb_sym_str) \
    LIB(mrb_sys_fail) \
    OWN(mrb_to_flo, double, (mrb_state *, mrb_value)) \
    OWN(mrb_to_int, mrb_value, (mrb_state *, mrb_value)) \
    OWN(mrb_to_str, mrb_value, (mrb_state *, mrb_value)) \
    LIB(mrb_top_run) \
    LIB(mrb_top_self) \
    LIB(mrb_type_convert) \
    LIB(mrb_type_convert_check) \
    LIB(mrb_undef_class_method) \
    LIB(mrb_undef_class_method_id) \
    LIB(mrb_undef_method) \
    LIB(mrb_undef_method_id) \
    LIB(mrb_vformat) \
    LIB(mrb_vm_const_get) \
    LIB(mrb_vm_const_set) \
    LIB(mrb_vm_cv_get) \
    LIB(mrb_vm_cv_set) \
    LIB(mrb_vm_define_class) \
    LIB(mrb_vm_define_module) \
    LIB(mrb_vm_exec) \
    LIB(mrb_vm_run) \
    LIB(mrb_vm_special_get) \
    LIB(mrb_vm_special_set) \
    LIB(mrb_warn) \
    OWN(mrb_word_boxing_cptr_value, mrb_value, (mrb_state *, void *)) \
    OWN(mrb_word_boxing_float_value, mrb_value, (mrb_state *, mrb_float)) \
    OWN(mrb_word_boxing_int_value, mrb_value, (mrb_state *, mrb_int)) \
    LIB(mrb_write_barrier) \
    LIB(mrb_yield) \
    LIB(mrb_yield_argv) \
    LIB(mrb_yield_with_class) \
    LIB(mrbc_cleanup_local_variables) \
    LIB(mrbc_context_free) \
    LIB(mrbc_context_new) \
    LIB(mrbc_filename) \
    LIB(mrbc_partial_hook) \
    LIB(mrb_obj_value) \
    LIB(mrb_nil_value) \
    LIB(mrb_int_value) \
    LIB(mrb_float_value) \
    LIB(mrb_symbol_value) \
    LIB(SDL_GetPlatform) \
    LIB(SDL_abs) \
    LIB(SDL_acos) \
    LIB(SDL_acosf) \
    LIB(SDL_asin) \
    LIB(SDL_asinf) \
    LIB(SDL_asprintf) \
    LIB(SDL_atan) \
    LIB(SDL_atan2) \
    LIB(SDL_atan2f) \
    LIB(SDL_atanf) \
    LIB(SDL_atof) \
    LIB(SDL_atoi) \
    LIB(SDL_calloc) \
    LIB(SDL_ceil) \
    LIB(SDL_ceilf) \
    LIB(SDL_copysign) \
    LIB(SDL_copysignf) \
    LIB(SDL_cos) \
    LIB(SDL_cosf) \
    LIB(SDL_crc32) \
    LIB(SDL_exp) \
    LIB(SDL_expf) \
    LIB(SDL_fabs) \
    LIB(SDL_fabsf) \
    LIB(SDL_floor) \
    LIB(SDL_floorf) \
    LIB(SDL_fmod) \
    LIB(SDL_fmodf) \
    LIB(SDL_free) \
    LIB(SDL_getenv) \
    LIB(SDL_iconv) \
    LIB(SDL_iconv_close) \
    LIB(SDL_iconv_open) \
    LIB(SDL_iconv_string) \
    LIB(SDL_isalnum) \
    LIB(SDL_isalpha) \
    LIB(SDL_isblank) \
    LIB(SDL_iscntrl) \
    LIB(SDL_isdigit) \
    LIB(SDL_isgraph) \
    LIB(SDL_islower) \
    LIB(SDL_isprint) \
    LIB(SDL_ispunct) \
    LIB(SDL_isspace) \
    LIB(SDL_isupper) \
    LIB(SDL_isxdigit) \
    LIB(SDL_itoa) \
    LIB(SDL_lltoa) \
    LIB(SDL_log) \
    LIB(SDL_log10) \
    LIB(SDL_log10f) \
    LIB(SDL_logf) \
    LIB(SDL_lround) \
    LIB(SDL_lroundf) \
    LIB(SDL_ltoa) \
    LIB(SDL_malloc) \
    LIB(SDL_memcmp) \
    LIB(SDL_memcpy) \
    LIB(SDL_memmove) \
    LIB(SDL_memset) \
    LIB(SDL_pow) \
    LIB(SDL_powf) \
    LIB(SDL_qsort) \
    LIB(SDL_realloc) \
    LIB(SDL_round) \
    LIB(SDL_roundf) \
    LIB(SDL_scalbn) \
    LIB(SDL_scalbnf) \
    LIB(SDL_setenv) \
    LIB(SDL_sin) \
    LIB(SDL_sinf) \
    LIB(SDL_snprintf) \
    LIB(SDL_sqrt) \
    LIB(SDL_sqrtf) \
    LIB(SDL_sscanf) \
    LIB(SDL_strcasecmp) \
    LIB(SDL_strchr) \
    LIB(SDL_strcmp) \
    LIB(SDL_strdup) \
    LIB(SDL_strlcat) \
    LIB(SDL_strlcpy) \
    LIB(SDL_strlen) \
    LIB(SDL_strlwr) \
    LIB(SDL_strncasecmp) \
    LIB(SDL_strncmp) \
    LIB(SDL_strrchr) \
    LIB(SDL_strrev) \
    LIB(SDL_strstr) \
    LIB(SDL_strtod) \
    LIB(SDL_strtokr) \
    LIB(SDL_strtol) \
    LIB(SDL_strtoll) \
    LIB(SDL_strtoul) \
    LIB(SDL_strtoull) \
    LIB(SDL_strupr) \
    LIB(SDL_tan) \
    LIB(SDL_tanf) \
    LIB(SDL_tolower) \
    LIB(SDL_toupper) \
    LIB(SDL_trunc) \
    LIB(SDL_truncf) \
    LIB(SDL_uitoa) \
    LIB(SDL_ulltoa) \
    LIB(SDL_ultoa) \
    LIB(SDL_utf8strlcpy) \
    LIB(SDL_utf8strlen) \
    LIB(SDL_vasprintf) \
    LIB(SDL_vsnprintf) \
    LIB(SDL_vsscanf) \
    LIB(SDL_wcscasecmp) \
    LIB(SDL_wcscmp) \
    LIB(SDL_wcsdup) \
    LIB(SDL_wcslcat) \
    LIB(SDL_wcslcpy) \
    LIB(SDL_wcslen) \
    LIB(SDL_wcsncasecmp) \
    LIB(SDL_wcsncmp) \
    LIB(SDL_wcsstr) \
    LIB(PHYSFS_close) \
    LIB(PHYSFS_delete) \
    LIB(PHYSFS_enumerateFiles) \
    LIB(PHYSFS_eof) \
    LIB(PHYSFS_exists) \
    LIB(PHYSFS_fileLength) \
    LIB(PHYSFS_flush) \
    LIB(PHYSFS_freeList) \
    LIB(PHYSFS_getErrorByCode) \
    LIB(PHYSFS_getLastErrorCode) \
    LIB(PHYSFS_mkdir) \
    LIB(PHYSFS_openAppend) \
    LIB(PHYSFS_openRead) \
    LIB(PHYSFS_openWrite) \
    LIB(PHYSFS_readBytes) \
    LIB(PHYSFS_seek) \
    LIB(PHYSFS_stat) \
    LIB(PHYSFS_tell) \
    LIB(PHYSFS_writeBytes) \
    OWN(orv_android_get_jni_env, void *, (void)) \
    OWN(orv_android_get_sdl_activity, void *, (void)) \
    OWN(orv_android_get_bridge, void *, (void)) \
    LIB(SDL_ThreadID) \
    LIB(SDL_GetThreadID) \
    LIB(SDL_CreateThread) \
    LIB(SDL_DetachThread) \
    LIB(SDL_WaitThread) \
    LIB(SDL_AtomicSet) \
    LIB(SDL_AtomicGet) \
    LIB(SDL_Delay) \
    LIB(SDL_GetTicks)
/* clang-format on */

#ifdef __cplusplus
#define ORV_API_GLOBAL_NAME(name) ::name
#else
#define ORV_API_GLOBAL_NAME(name) name
#endif
#define ORV_API_LIB_FIELD(name) __typeof__(ORV_API_GLOBAL_NAME(name)) *name;
#define ORV_API_OWN_FIELD(name, result, parameters) result(*name) parameters;

/* The table passed to orv_register_c_extensions_with_api: one function
 * pointer per entry, in table order (see docs/extensions.md for the helpers'
 * behaviour). */
struct orv_api {
    ORV_API_TABLE(ORV_API_LIB_FIELD, ORV_API_OWN_FIELD)
};

#ifdef __cplusplus
static_assert(sizeof(struct orv_api) == ORV_API_COUNT * sizeof(void *),
              "the table holds 506 pointers");
#else
_Static_assert(sizeof(struct orv_api) == ORV_API_COUNT * sizeof(void *),
               "the table holds 506 pointers");
#endif

/* The lookup function passed to orv_register_c_extensions: the table's
 * function of that name, or null for any other name. */
typedef void *(*orv_api_lookup_fn)(const char *name);

/* The entry points an extension may define (both optional). ffi_module is the
 * FFI module. */
void orv_register_c_extensions(orv_api_lookup_fn lookup, mrb_state *mrb, struct RClass *ffi_module);
void orv_register_c_extensions_with_api(mrb_state *mrb, const struct orv_api *api);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_EXTENSION_H */
