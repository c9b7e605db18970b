// Stand-in for the Java VM library (jvm.dll) that the launcher loads: JNI_CreateJavaVM, a JavaVM
// whose only working call is DestroyJavaVM, and a JNIEnv with just what starting a main class
// takes. It writes what it was given to a trace file and plays the failures a VM can give.
//
// Script: the environment of the process that loads it.
//   JVM_STANDIN_TRACE  file that gets one UTF-8 line per event, appended (none: no trace)
//   JVM_STANDIN_CLASS  the one application class the VM knows, in the JNI form (default
//                      "com/lumivale/Main"); FindClass of any other name but java/lang/String
//                      fails with NoClassDefFoundError pending, as a VM without it on its class
//                      path does
//   JVM_STANDIN_FAIL   "refuse-create": JNI_CreateJavaVM returns JNI_ERR;
//                      "no-main": the class has no main method (NoSuchMethodError pending);
//                      "main-throws": main ends with a RuntimeException pending
//
// Trace lines:
//   loaded <full path of this library>
//   SystemRoot <value, or "(unset)">
//   create version=<hex> options=<n> ignoreUnrecognized=<0|1>
//   option <the option's bytes as given>
//   classpath <entry> found|missing       (each entry of a -Djava.class.path= option, read in
//                                          the ANSI code page, as the VM opens class path files)
//   FindClass <name> found|missing
//   GetStaticMethodID <name> <signature> found|missing
//   NewStringUTF "<text>"
//   NewObjectArray <length> <element class> "<initial element>"
//   main <class> args=["<a>", ...]
//   describe <exception class>: <message>  (also printed to standard error, as a VM prints it)
//   ExceptionClear
//   DestroyJavaVM
//   fault <what>                            misuse a VM would not survive; the process then
//                                           ends with exit code 86
// Misuse: a call from another thread than the creator's, a call other than the exception
// calls while an exception is pending, a handle the VM never gave out, a call after
// DestroyJavaVM, any JNIEnv or JavaVM slot the stand-in does not implement.
#include <windows.h>

// This library is the VM: jni.h then declares the invocation functions as exported, not imported.
#define _JNI_IMPLEMENTATION_
#include <jni.h>

#include <cstdarg>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kSlotNames[] = {
#define JNI_SLOT(name) #name,
#include "JniSlots.inc"
#undef JNI_SLOT
};
constexpr size_t kSlotCount = sizeof kSlotNames / sizeof kSlotNames[0];
static_assert(kSlotCount * sizeof(void*) == sizeof(JNINativeInterface_), "JniSlots.inc must match jni.h");

constexpr UINT kFaultExitCode = 86;

std::wstring Environment(const wchar_t* name, const wchar_t* fallback = L"")
{
    wchar_t buffer[2048];
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 2048);
    if (length == 0 || length >= 2048)
        return fallback;
    return std::wstring(buffer, length);
}

std::string Convert(UINT codePage, const std::wstring& text)
{
    if (text.empty())
        return std::string();
    const int n = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Widen(UINT codePage, const std::string& bytes)
{
    if (bytes.empty())
        return std::wstring();
    const int n = ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    return out;
}

void Trace(const std::string& line)
{
    const std::wstring path = Environment(L"JVM_STANDIN_TRACE");
    if (path.empty())
        return;
    HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

[[noreturn]] void Fault(const std::string& what)
{
    Trace("fault " + what);
    ::ExitProcess(kFaultExitCode);
}

// Objects the VM hands out: classes, strings, arrays and throwables.
struct Object {
    enum Kind { ClassObject, StringObject, ArrayObject, ThrowableObject } kind;
    std::string text;               // class name, string characters (UTF-8) or throwable message
    std::string className;          // an array's element class, a throwable's class
    std::vector<Object*> elements;  // array elements
};

struct Method {
    Object* owner;
    std::string name;
    std::string signature;
};

struct Vm {
    JNIEnv_ env;
    JavaVM_ vm;
    JNINativeInterface_ envTable;
    JNIInvokeInterface_ vmTable;
    std::deque<Object> objects;
    std::deque<Method> methods;
    Object* pending = nullptr;
    DWORD thread = 0;
    bool created = false;
    bool destroyed = false;
    std::string applicationClass;
    std::string failure;
};

Vm g_vm;

Object* NewObject(Object::Kind kind, const std::string& text, const std::string& className = std::string())
{
    g_vm.objects.push_back(Object{kind, text, className, {}});
    return &g_vm.objects.back();
}

Object* Known(void* handle, const char* call)
{
    if (!handle)
        return nullptr;
    for (Object& o : g_vm.objects)
        if (&o == handle)
            return &o;
    Fault(std::string(call) + " was given a handle the VM never gave out");
}

void Raise(const std::string& className, const std::string& message)
{
    g_vm.pending = NewObject(Object::ThrowableObject, message, className);
}

// Every JNIEnv call begins here: the creating thread only, a live VM, and no exception pending
// unless the call is one of the few a VM allows then.
void Enter(const char* call, bool allowedWhilePending = false)
{
    if (!g_vm.created || g_vm.destroyed)
        Fault(std::string(call) + " without a live VM");
    if (::GetCurrentThreadId() != g_vm.thread)
        Fault(std::string(call) + " from a thread that is not attached");
    if (g_vm.pending && !allowedWhilePending)
        Fault(std::string(call) + " while an exception is pending");
}

std::string Dotted(std::string name)
{
    for (char& c : name)
        if (c == '/')
            c = '.';
    return name;
}

template <size_t I>
void* JNICALL TrapSlot(JNIEnv*)
{
    Fault(std::string("JNIEnv slot ") + kSlotNames[I] + " is not implemented by the stand-in");
}

template <size_t... I>
void FillTraps(void** slots, std::index_sequence<I...>)
{
    ((slots[I] = reinterpret_cast<void*>(&TrapSlot<I>)), ...);
}

jclass JNICALL FindClass(JNIEnv*, const char* name)
{
    Enter("FindClass");
    const std::string wanted = name ? name : "";
    if (wanted == "java/lang/String" || wanted == g_vm.applicationClass) {
        Trace("FindClass " + wanted + " found");
        return reinterpret_cast<jclass>(NewObject(Object::ClassObject, wanted));
    }
    Trace("FindClass " + wanted + " missing");
    Raise("java/lang/NoClassDefFoundError", wanted);
    return nullptr;
}

jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass cls, const char* name, const char* signature)
{
    Enter("GetStaticMethodID");
    Object* owner = Known(cls, "GetStaticMethodID");
    if (!owner || owner->kind != Object::ClassObject || !name || !signature)
        Fault("GetStaticMethodID without a class, name and signature");
    const bool found = owner->text == g_vm.applicationClass && std::string(name) == "main" &&
                       std::string(signature) == "([Ljava/lang/String;)V" && g_vm.failure != "no-main";
    Trace(std::string("GetStaticMethodID ") + name + " " + signature + (found ? " found" : " missing"));
    if (!found) {
        Raise("java/lang/NoSuchMethodError", name);
        return nullptr;
    }
    g_vm.methods.push_back(Method{owner, name, signature});
    return reinterpret_cast<jmethodID>(&g_vm.methods.back());
}

jstring JNICALL NewStringUTF(JNIEnv*, const char* text)
{
    Enter("NewStringUTF");
    if (!text)
        Fault("NewStringUTF of a null pointer");
    Trace(std::string("NewStringUTF \"") + text + "\"");
    return reinterpret_cast<jstring>(NewObject(Object::StringObject, text));
}

jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize length, jclass elementClass, jobject initial)
{
    Enter("NewObjectArray");
    Object* element = Known(elementClass, "NewObjectArray");
    Object* value = Known(initial, "NewObjectArray");
    if (!element || element->kind != Object::ClassObject || length < 0)
        Fault("NewObjectArray without an element class or with a negative length");
    if (value && value->kind != Object::StringObject)
        Fault("NewObjectArray with an initial element that is not a String");
    Trace("NewObjectArray " + std::to_string(length) + " " + element->text + " \"" + (value ? value->text : "null") + "\"");
    Object* array = NewObject(Object::ArrayObject, std::string(), element->text);
    array->elements.assign(static_cast<size_t>(length), value);
    return reinterpret_cast<jobjectArray>(array);
}

// The C++ form of the call (JNIEnv_::CallStaticVoidMethod) passes its arguments as a va_list.
void JNICALL CallStaticVoidMethodV(JNIEnv*, jclass cls, jmethodID method, va_list args)
{
    Enter("CallStaticVoidMethodV");
    Object* owner = Known(cls, "CallStaticVoidMethodV");
    Method* m = nullptr;
    for (Method& known : g_vm.methods)
        if (reinterpret_cast<jmethodID>(&known) == method)
            m = &known;
    if (!owner || !m || m->owner->text != owner->text)
        Fault("CallStaticVoidMethodV with a method of another class or none");
    Object* array = Known(va_arg(args, jobject), "CallStaticVoidMethodV");
    if (!array || array->kind != Object::ArrayObject || array->className != "java/lang/String")
        Fault("main called without a String[]");
    std::string line = "main " + owner->text + " args=[";
    for (size_t i = 0; i < array->elements.size(); ++i)
        line += (i ? ", \"" : "\"") + (array->elements[i] ? array->elements[i]->text : std::string("null")) + "\"";
    Trace(line + "]");
    if (g_vm.failure == "main-throws")
        Raise("java/lang/RuntimeException", "thrown by main as scripted");
}

void JNICALL CallStaticVoidMethod(JNIEnv* env, jclass cls, jmethodID method, ...)
{
    va_list args;
    va_start(args, method);
    CallStaticVoidMethodV(env, cls, method, args);
    va_end(args);
}

jboolean JNICALL ExceptionCheck(JNIEnv*)
{
    Enter("ExceptionCheck", true);
    return g_vm.pending ? JNI_TRUE : JNI_FALSE;
}

jthrowable JNICALL ExceptionOccurred(JNIEnv*)
{
    Enter("ExceptionOccurred", true);
    return reinterpret_cast<jthrowable>(g_vm.pending);
}

// As a VM does: prints the pending exception to standard error and clears it.
void JNICALL ExceptionDescribe(JNIEnv*)
{
    Enter("ExceptionDescribe", true);
    if (!g_vm.pending)
        return;
    const std::string text = Dotted(g_vm.pending->className) + ": " + g_vm.pending->text;
    Trace("describe " + text);
    const std::string printed = "Exception in thread \"main\" " + text + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), printed.data(), static_cast<DWORD>(printed.size()), &written, nullptr);
    g_vm.pending = nullptr;
}

void JNICALL ExceptionClear(JNIEnv*)
{
    Enter("ExceptionClear", true);
    Trace("ExceptionClear");
    g_vm.pending = nullptr;
}

jint JNICALL DestroyJavaVM(JavaVM*)
{
    if (!g_vm.created || g_vm.destroyed)
        Fault("DestroyJavaVM without a live VM");
    if (::GetCurrentThreadId() != g_vm.thread)
        Fault("DestroyJavaVM from a thread that is not attached");
    Trace("DestroyJavaVM");
    g_vm.destroyed = true;
    return JNI_OK;
}

jint JNICALL AttachCurrentThread(JavaVM*, void**, void*) { Fault("JavaVM slot AttachCurrentThread is not implemented by the stand-in"); }
jint JNICALL DetachCurrentThread(JavaVM*) { Fault("JavaVM slot DetachCurrentThread is not implemented by the stand-in"); }
jint JNICALL GetEnv(JavaVM*, void**, jint) { Fault("JavaVM slot GetEnv is not implemented by the stand-in"); }
jint JNICALL AttachCurrentThreadAsDaemon(JavaVM*, void**, void*)
{
    Fault("JavaVM slot AttachCurrentThreadAsDaemon is not implemented by the stand-in");
}

void TraceClassPath(const std::string& option)
{
    static const std::string kClassPath = "-Djava.class.path=";
    if (option.compare(0, kClassPath.size(), kClassPath) != 0)
        return;
    const std::string list = option.substr(kClassPath.size());
    size_t from = 0;
    while (from <= list.size()) {
        size_t end = list.find(';', from);
        if (end == std::string::npos)
            end = list.size();
        if (end > from) {
            const std::string entry = list.substr(from, end - from);
            const std::wstring path = Widen(CP_ACP, entry);
            const bool found = ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
            Trace("classpath " + Convert(CP_UTF8, path) + (found ? " found" : " missing"));
        }
        from = end + 1;
    }
}

void TraceSelf()
{
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&TraceSelf), &self);
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(self, path, MAX_PATH);
    Trace("loaded " + Convert(CP_UTF8, std::wstring(path, length)));
    Trace("SystemRoot " + Convert(CP_UTF8, Environment(L"SystemRoot", L"(unset)")));
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void* args)
{
    TraceSelf();
    if (!vm || !env || !args)
        Fault("JNI_CreateJavaVM without its three pointers");
    const JavaVMInitArgs* init = static_cast<const JavaVMInitArgs*>(args);
    char version[16];
    wsprintfA(version, "0x%08lx", static_cast<unsigned long>(init->version));
    Trace(std::string("create version=") + version + " options=" + std::to_string(init->nOptions) +
          " ignoreUnrecognized=" + (init->ignoreUnrecognized ? "1" : "0"));
    if (init->nOptions < 0 || (init->nOptions > 0 && !init->options))
        Fault("JNI_CreateJavaVM with a broken option list");
    for (jint i = 0; i < init->nOptions; ++i) {
        const char* option = init->options[i].optionString;
        if (!option)
            Fault("JNI_CreateJavaVM with a null option string");
        Trace(std::string("option ") + option);
        TraceClassPath(option);
    }
    if (g_vm.created)
        return JNI_EEXIST;
    if (init->version != JNI_VERSION_1_1 && init->version != JNI_VERSION_1_2 && init->version != JNI_VERSION_1_4 &&
        init->version != JNI_VERSION_1_6 && init->version != JNI_VERSION_1_8)
        return JNI_EVERSION;
    g_vm.failure = Convert(CP_UTF8, Environment(L"JVM_STANDIN_FAIL"));
    if (g_vm.failure == "refuse-create")
        return JNI_ERR;

    g_vm.applicationClass = Convert(CP_UTF8, Environment(L"JVM_STANDIN_CLASS", L"com/lumivale/Main"));
    FillTraps(reinterpret_cast<void**>(&g_vm.envTable), std::make_index_sequence<kSlotCount>());
    g_vm.envTable.FindClass = &FindClass;
    g_vm.envTable.GetStaticMethodID = &GetStaticMethodID;
    g_vm.envTable.NewStringUTF = &NewStringUTF;
    g_vm.envTable.NewObjectArray = &NewObjectArray;
    g_vm.envTable.CallStaticVoidMethod = &CallStaticVoidMethod;
    g_vm.envTable.CallStaticVoidMethodV = &CallStaticVoidMethodV;
    g_vm.envTable.ExceptionCheck = &ExceptionCheck;
    g_vm.envTable.ExceptionOccurred = &ExceptionOccurred;
    g_vm.envTable.ExceptionDescribe = &ExceptionDescribe;
    g_vm.envTable.ExceptionClear = &ExceptionClear;
    g_vm.env.functions = &g_vm.envTable;
    g_vm.vmTable = JNIInvokeInterface_{};
    g_vm.vmTable.DestroyJavaVM = &DestroyJavaVM;
    g_vm.vmTable.AttachCurrentThread = &AttachCurrentThread;
    g_vm.vmTable.DetachCurrentThread = &DetachCurrentThread;
    g_vm.vmTable.GetEnv = &GetEnv;
    g_vm.vmTable.AttachCurrentThreadAsDaemon = &AttachCurrentThreadAsDaemon;
    g_vm.vm.functions = &g_vm.vmTable;
    g_vm.thread = ::GetCurrentThreadId();
    g_vm.created = true;
    *vm = &g_vm.vm;
    *env = &g_vm.env;
    return JNI_OK;
}
