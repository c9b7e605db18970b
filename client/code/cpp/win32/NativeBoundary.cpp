#include "NativeBoundary.h"

#include <exception>

namespace lumivale {

void RaiseUnexpectedException(JNIEnv* env) noexcept
{
    if (env->ExceptionCheck())
        return;
    // The exception being handled outlives this call, so its text can be used as it is.
    const char* text = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        if (e.what())
            text = e.what();
    } catch (...) {
    }
    throwNew(env, "java/lang/RuntimeException", text);
}

}  // namespace lumivale
