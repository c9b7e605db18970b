/*
 * Loads the VM library named in the settings, creates a Java VM inside this process and runs a
 * class's main method in it. The constructor's three steps build on each other: the library gives
 * the entry point, and the entry point gives the VM and its environment. A step that fails throws
 * LauncherException. The option functions turn numbered settings into the strings the VM is
 * created with, and trace through the shared reporter, which therefore has to exist before a
 * JavaVirtualMachine is made.
 */
#include "JavaVirtualMachine.h"

#include "CodePage.h"
#include "LauncherException.h"
#include "LauncherRules.h"
#include "LauncherSettings.h"
#include "Reporter.h"

namespace launcher {

namespace {

void ListPattern(const std::wstring& pattern, const std::function<void(const std::wstring& name)>& found)
{
    WIN32_FIND_DATAW data;
    lumivale::UniqueFindFile find(::FindFirstFileW(pattern.c_str(), &data));
    // A pattern without a match is no error here: it adds no names.
    if (!find)
        return;
    // FindFirstFileW has already filled data with the first match, so it is handed on before
    // FindNextFileW overwrites it.
    do
        found(data.cFileName);
    while (::FindNextFileW(find.get(), &data));
}

}  // namespace

JavaVirtualMachine::JavaVirtualMachine(const LauncherSettings& settings)
{
    loadJvmLibrary(settings);
    findCreateJavaVM();
    createJavaVM(settings);
}

JavaVirtualMachine::~JavaVirtualMachine()
{
    if (m_vm)
        m_vm->DestroyJavaVM();
}

void JavaVirtualMachine::loadJvmLibrary(const LauncherSettings& settings)
{
    const std::wstring path = settings.Lookup(kJvmDllPath);
    if (path.empty())
        throw LauncherException(kNoJvmDllPath);
    m_library.reset(::LoadLibraryW(path.c_str()));
    if (!m_library)
        throw LauncherException(kLoadJvmFailedFormat, path);
}

void JavaVirtualMachine::findCreateJavaVM()
{
    m_createJavaVM = reinterpret_cast<CreateJavaVMFunction>(::GetProcAddress(m_library.get(), kCreateJavaVMName));
    if (!m_createJavaVM)
        throw LauncherException(kNoCreateJavaVM);
}

void JavaVirtualMachine::createJavaVM(const LauncherSettings& settings)
{
    std::vector<std::string> options = buildJvmOptions(settings);
    std::vector<JavaVMOption> vmOptions(options.size());
    // The VM options point into the strings of options, so that vector must stay unchanged until
    // the VM is created.
    for (size_t i = 0; i < options.size(); ++i)
        vmOptions[i].optionString = &options[i][0];
    JavaVMInitArgs args = {};
    args.version = JNI_VERSION_1_4;
    args.nOptions = static_cast<jint>(vmOptions.size());
    args.options = vmOptions.empty() ? nullptr : vmOptions.data();
    args.ignoreUnrecognized = JNI_TRUE;

    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    const jint result = m_createJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
    // Traced before the result is checked, so the options are also on record when creation fails.
    traceJvmOptions(options);
    if (result < 0)
        throw LauncherException(kCreateJavaVMFailed);
    m_vm = vm;
    m_env = env;
}

std::vector<std::string> buildJvmOptions(const LauncherSettings& settings, int maximum)
{
    std::vector<std::string> options;
    // The first gap ends the list: with jvm.arg.1 and jvm.arg.3 set, jvm.arg.3 is not read.
    for (int n = 1; n <= maximum; ++n) {
        std::wstring value = settings.Lookup((kJvmArgPrefix + std::to_wstring(n)).c_str(), kJvmArgSize);
        if (value.empty())
            break;
        if (NeedsClassPathExpansion(value))
            value = expandClassPath(value);
        options.push_back(ToCodePage(CP_ACP, value));
    }
    return options;
}

std::wstring expandClassPath(const std::wstring& option)
{
    Reporter& reporter = getReporter();
    reporter.Trace(kExpandingClassPath);
    return ExpandClassPath(option, &ListPattern, [&reporter](const std::wstring& entry) { reporter.TraceWide(entry); });
}

void traceJvmOptions(const std::vector<std::string>& options)
{
    Reporter& reporter = getReporter();
    reporter.Trace(kJvmOptionsHeading);
    for (const std::string& option : options)
        reporter.Trace(option);
    reporter.TraceWide(L"\n");
}

void runStartupClass(JNIEnv* env, const std::wstring& className, LauncherBuild build)
{
    const std::string name = ToCodePage(CP_UTF8, className);
    const jclass mainClass = env->FindClass(name.c_str());
    if (!mainClass) {
        if (build == LauncherBuild::Windowed) {
            env->ExceptionDescribe();
            throw LauncherException(kClassNotFoundWindowedFormat, className);
        }
        throw LauncherException(kClassNotFoundConsoleFormat, className);
    }
    const jmethodID main = env->GetStaticMethodID(mainClass, kMainMethodName, kMainMethodSignature);
    if (!main)
        throw LauncherException(kNoMainFormat, className);

    // Each step runs only if the one before gave an object, as a failed JNI call leaves an
    // exception pending. The empty string becomes the array's single element.
    const jclass stringClass = env->FindClass(kStringClass);
    const jstring empty = stringClass ? env->NewStringUTF("") : nullptr;
    const jobjectArray arguments = empty ? env->NewObjectArray(1, stringClass, empty) : nullptr;
    if (!arguments)
        throw LauncherException(kNoMainArgumentsFormat, className);

    getReporter().Trace(kLaunching);
    env->CallStaticVoidMethod(mainClass, main, arguments);
    // A Java exception doesn't unwind C++ frames: the call returns normally and leaves it pending.
    // It is described before it is cleared, since clearing discards it.
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
        throw LauncherException(kUnhandledJavaExceptionFormat, className);
    }
}

}  // namespace launcher
