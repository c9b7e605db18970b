#include "SeTranslatorScope.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "Exceptions.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

// The fault being translated on this thread.
static thread_local DWORD t_code = 0;
static thread_local uintptr_t t_address = 0;

namespace lumivale {

namespace {

thread_local int t_depth = 0;

bool IsTranslatable(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
        return true;
    default:
        return false;
    }
}

bool IsInThisModule(uintptr_t address)
{
    HMODULE module = nullptr;
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCWSTR>(address), &module) &&
           module == reinterpret_cast<HMODULE>(&__ImageBase);
}

}  // namespace
}  // namespace lumivale

// Entered as if the faulting instruction had called it, so the unwinder walks from the fault
// through the faulting function's cleanups and handlers.
#if defined(__x86_64__)
// The fault may leave the stack at any alignment: a frame-pointer trampoline (with its own unwind
// information) realigns it before calling the C++ thrower.
extern "C" [[noreturn]] void lumivale_se_throw();
extern "C" void lumivale_se_trampoline();
asm(R"(
    .text
    .globl lumivale_se_trampoline
    .def lumivale_se_trampoline; .scl 2; .type 32; .endef
    .seh_proc lumivale_se_trampoline
lumivale_se_trampoline:
    pushq %rbp
    .seh_pushreg %rbp
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    andq $-16, %rsp
    subq $32, %rsp
    call lumivale_se_throw
    int3
    .seh_endproc
)");
#define LUMIVALE_SE_THROW_ATTRIBUTES __attribute__((used))
#else
// On i686 the compiler realigns the stack itself and describes it in the unwind tables.
#define LUMIVALE_SE_THROW_ATTRIBUTES __attribute__((used, force_align_arg_pointer))
#endif

extern "C" [[noreturn]] LUMIVALE_SE_THROW_ATTRIBUTES void lumivale_se_throw()
{
    using namespace lumivale;
    char text[512];
    const int n = std::snprintf(text, sizeof text, "Win32 exception 0x%08lx at address 0x%08llx",
                                static_cast<unsigned long>(t_code), static_cast<unsigned long long>(t_address));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof text)
        throw StructuredException("Structured exception - but couldn't format more precise message.");
    throw StructuredException(text);
}

namespace lumivale {
namespace {

LONG CALLBACK Translate(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    CONTEXT* ctx = info->ContextRecord;
    const uintptr_t address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    if (t_depth <= 0 || !IsTranslatable(record->ExceptionCode) || (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) ||
        !IsInThisModule(address))
        return EXCEPTION_CONTINUE_SEARCH;
    t_code = record->ExceptionCode;
    t_address = address;
    // A return address one byte into the faulting instruction: unwinders look up "return address
    // minus one", which then falls inside the instruction that faulted.
#if defined(_M_X64) || defined(__x86_64__)
    ctx->Rsp -= sizeof(DWORD64);
    *reinterpret_cast<DWORD64*>(ctx->Rsp) = ctx->Rip + 1;
    ctx->Rip = reinterpret_cast<DWORD64>(&lumivale_se_trampoline);
#else
    ctx->Esp -= sizeof(DWORD);
    *reinterpret_cast<DWORD*>(ctx->Esp) = ctx->Eip + 1;
    ctx->Eip = reinterpret_cast<DWORD>(&lumivale_se_throw);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// One handler for the module, removed when the module unloads (it points into our code).
class HandlerRegistration {
public:
    void EnsureInstalled()
    {
        std::call_once(m_once, [this] { m_handle = ::AddVectoredExceptionHandler(1, &Translate); });
    }
    ~HandlerRegistration()
    {
        if (m_handle)
            ::RemoveVectoredExceptionHandler(m_handle);
    }

private:
    std::once_flag m_once;
    void* m_handle = nullptr;
};

HandlerRegistration g_registration;

}  // namespace

SeTranslatorScope::SeTranslatorScope() : m_previousDepth(t_depth)
{
    g_registration.EnsureInstalled();
    ++t_depth;
}

SeTranslatorScope::~SeTranslatorScope()
{
    t_depth = m_previousDepth;
}

}  // namespace lumivale
