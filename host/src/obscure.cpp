/*
 * Offers an encode/decode interface whose two slots share one function that copies the input
 * unchanged into a new buffer, so decoding an encoded value gives the same bytes. Bad arguments
 * return 1, with a message if the caller passed an error out-parameter.
 */
#include "host/obscure.h"

#include "host/host_objects.h"

namespace Host {
namespace {

int32_t CopySlot(_CrttiObscureInterface* self, const void* data, size_t size, _CrttiBuffer** buffer,
                 _CrttiError** error) {
    const char* problem = nullptr;
    if (!self || !buffer) {
        problem = "no interface or no buffer out-parameter";
    } else if (!data && size != 0) {
        problem = "no data";
    }
    try {
        // Done inside the try because NewError allocates too; if that fails, the caller gets 1 and
        // no error record.
        if (problem) {
            if (error) {
                *error = NewError(problem);
            }
            return 1;
        }
        *buffer = NewBuffer(data, size);
        return 0;
    } catch (...) {
        return 1;
    }
}

}  // namespace

std::unique_ptr<InterfaceInstance> NewObscureInterface() {
    auto instance = std::make_unique<RecordInstance<_CrttiObscureInterface>>(CRTTI_OBSCURE_INTERFACE, 2);
    instance->Typed().encode = &CopySlot;
    instance->Typed().decode = &CopySlot;
    return instance;
}

}  // namespace Host
