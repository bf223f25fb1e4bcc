// FFI::CPtr, an opaque wrapper for native pointers the engine owns, and
// Array#value.
#include "natives/natives.h"
#include "natives/natives_internal.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>

namespace
{

// The engine owns what a CPtr points at: the wrapper frees nothing.
void cptr_free(mrb_state *, void *) {}

// Type descriptor whose address is the identity test in ffi_cptr_set and ffi_cptr_get: only
// objects carrying this exact descriptor count as CPtr wrappers.
const mrb_data_type k_cptr_type = {"CPtr", cptr_free};

// Filled by ffi_cptr_define; before that, ffi_cptr_new looks the class up by name under FFI.
struct RClass *g_cptr_class = nullptr;

mrb_value cptr_m_initialize(mrb_state *mrb, mrb_value self)
{
    // Gives an object made from Ruby the CPtr type with a null pointer, so ffi_cptr_get answers
    // null for it until ffi_cptr_set stores one.
    DATA_TYPE(self) = &k_cptr_type;
    DATA_PTR(self) = nullptr;
    return self;
}

} // namespace

void ffi_cptr_define(mrb_state *mrb, struct RClass *ffi)
{
    g_cptr_class = mrb_define_class_under(mrb, ffi, "CPtr", mrb->object_class);
    MRB_SET_INSTANCE_TT(g_cptr_class, MRB_TT_DATA);
    mrb_define_method(mrb, g_cptr_class, "initialize", cptr_m_initialize, MRB_ARGS_NONE());
}

mrb_value ffi_cptr_new(mrb_state *mrb, void *pointer)
{
    struct RClass *cls =
        g_cptr_class ? g_cptr_class : mrb_class_get_under(mrb, mrb_module_get(mrb, "FFI"), "CPtr");
    return mrb_obj_value(mrb_data_object_alloc(mrb, cls, pointer, &k_cptr_type));
}

// Answers 1 after storing; any other value answers 0, unchanged.
int ffi_cptr_set(mrb_value object, void *pointer)
{
    if (!mrb_data_p(object) || DATA_TYPE(object) != &k_cptr_type) {
        return 0;
    }
    DATA_PTR(object) = pointer;
    return 1;
}

void *ffi_cptr_get(mrb_value object)
{
    if (!mrb_data_p(object) || DATA_TYPE(object) != &k_cptr_type) {
        return nullptr;
    }
    return DATA_PTR(object);
}
