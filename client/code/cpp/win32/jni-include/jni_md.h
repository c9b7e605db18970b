/* Machine-dependent JNI types for the Windows JVM: stdcall natives exported from the DLL, and
   jint as a 32-bit long (long is 32-bit on 64-bit Windows too). The JDK's Linux copy would give
   cdecl natives and a 64-bit jlong spelled differently. */
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif /* !_JAVASOFT_JNI_MD_H_ */
