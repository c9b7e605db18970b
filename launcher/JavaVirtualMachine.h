// The Java VM inside the launcher's process: the VM library loaded from the settings, the VM
// created with the configured options, and the start of the application's main class.
#pragma once

#include <windows.h>

#include <jni.h>

#include <string>
#include <vector>

#include "LauncherConstants.h"
#include "UniqueResource.h"

namespace launcher {

class LauncherSettings;

class JavaVirtualMachine {
public:
    // Loads the library named by "jvm.dll.path" and creates the VM (JNI 1.4, unrecognised
    // options ignored); throws LauncherException, with the library freed, when a step fails.
    explicit JavaVirtualMachine(const LauncherSettings& settings);
    // Destroys the VM (which waits for the application's last non-daemon thread), then frees
    // the library.
    ~JavaVirtualMachine();
    JavaVirtualMachine(const JavaVirtualMachine&) = delete;
    JavaVirtualMachine& operator=(const JavaVirtualMachine&) = delete;

    // The main thread's environment.
    JNIEnv* Env() const { return m_env; }

private:
    using CreateJavaVMFunction = jint(JNICALL*)(JavaVM** vm, void** env, void* args);

    void loadJvmLibrary(const LauncherSettings& settings);
    void findCreateJavaVM();
    void createJavaVM(const LauncherSettings& settings);

    lumivale::UniqueModule m_library;  // first member: freed after the VM is destroyed
    CreateJavaVMFunction m_createJavaVM = nullptr;
    JavaVM* m_vm = nullptr;
    JNIEnv* m_env = nullptr;
};

// The VM options "jvm.arg.1", "jvm.arg.2", ... up to the first empty one (at most
// maximum), class path patterns expanded, each in the system's ANSI code page: the VM reads
// its option strings in that code page, so a folder named in Latin letters beyond ASCII stays
// the folder on disk.
std::vector<std::string> buildJvmOptions(const LauncherSettings& settings, int maximum = kMaxJvmOptions);
// A class path option with its patterns replaced by the files and folders they match.
std::wstring expandClassPath(const std::wstring& option);
void traceJvmOptions(const std::vector<std::string>& options);
// Runs the static main(String[]) of the class (JNI form, with slashes) with one empty argument;
// returns when main returns. Throws LauncherException when the class or main is missing or
// main ends with an exception.
void runStartupClass(JNIEnv* env, const std::wstring& className, LauncherBuild build);

}  // namespace launcher
