// Win32 structures to and from the Java objects whose fields carry the Win32 field names.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <jni.h>

#include <memory>

#include "JavaScopes.h"

namespace lumivale {

// The tray icon data up to dwInfoFlags (936 bytes on 32-bit Windows).
constexpr DWORD NotifyIconDataSize = NOTIFYICONDATAW_V2_SIZE;

void toNotifyIconData(JNIEnv* env, jobject data, NOTIFYICONDATAW& nid);
void setGuidFields(JNIEnv* env, jobject guid, const GUID& value);
void setShFileInfoFields(JNIEnv* env, jobject fileInfo, const SHFILEINFOW& info);

// Fills op from the Java object. The three strings are handed back through from, to and title:
// the caller keeps them alive until the shell call has returned. Each string is passed with a
// double NUL after it, so that a Java list without its closing empty entry is still terminated.
void toShFileOpStruct(JNIEnv* env, jobject fileOperation, SHFILEOPSTRUCTW& op, std::unique_ptr<JavaStringChars>& from,
                      std::unique_ptr<JavaStringChars>& to, std::unique_ptr<JavaStringChars>& title);

}  // namespace lumivale
