// A hand-made JNIEnv for driving JNI natives in a Windows test program without a JVM.
//
// It behaves like a strict VM and turns the faults a VM forgives into test failures:
// - every slot of the function table that the kit does not implement fails the test by name;
// - any JNI call other than the few allowed ones made while an exception is pending fails;
// - string characters come without a terminating NUL and end at a guard page, so reading past
//   the end faults; array elements are guarded copies whose overruns show at release;
// - every Get... of characters or elements must be matched by exactly one Release..., and
//   whatever is still pinned when the native returns fails the test;
// - more local references alive at once than the native's capacity (16 unless it asks for
//   more) fails the test, which catches loops that do not delete their references;
// - field and method look-ups match names and signatures exactly, and typed accessors check the
//   type letter of the field or method they are given.
// Failures can be injected (null from a Get..., New... or FindClass, missing classes, methods and
// fields), and java.util.Properties, Set and Enumeration behave as ordered collections.
//
//   jnikit::Kit kit;
//   jobject probe = kit.Ref(kit.New("test/Probe"));
//   kit.Call(nativeFunction, probe);
//   EXPECT_EQ("java/lang/NoSuchFieldError", kit.PendingClass());
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <jni.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace jnikit {

class Kit;
struct Object;
struct Class;

// A field's or a method result's value: primitives in v, references in obj.
struct Value {
    jvalue v{};
    Object* obj = nullptr;

    static Value Int(jint i)
    {
        Value r;
        r.v.i = i;
        return r;
    }
    static Value Boolean(bool b)
    {
        Value r;
        r.v.z = b ? JNI_TRUE : JNI_FALSE;
        return r;
    }
    static Value Ref(Object* o)
    {
        Value r;
        r.obj = o;
        return r;
    }
};

// A method body: arguments as the native passed them (references are the native's jobjects;
// resolve them with Kit::Deref). Raise Java exceptions with Kit::Raise.
using Handler = std::function<Value(Kit& kit, Object* self, const std::vector<jvalue>& args)>;

struct FieldDecl {
    Class* owner;
    std::string name;
    std::string signature;
    bool isStatic;
    bool removed = false;
};

struct MethodDecl {
    Class* owner;
    std::string name;
    std::string signature;
    Handler handler;
    bool removed = false;
};

struct Object {
    virtual ~Object() = default;

    Class* cls = nullptr;
    std::map<std::string, Value> fields;  // instance fields (statics live in the class)
    std::wstring text;                     // a String's characters, a Throwable's message
    char elementType = 0;                  // primitive arrays: Z B C S I J F D
    std::vector<unsigned char> elements;   // their bytes
    std::vector<std::pair<std::wstring, std::wstring>> properties;  // Properties, insertion order
    std::vector<std::wstring> nonStringKeys;  // Properties: keys whose value is no String (getProperty gives null)
    std::vector<Object*> items;            // Set and Enumeration contents, in order
    size_t position = 0;                   // Enumeration
    std::vector<jint> ints;                // Win32Exception code, NetworkAddress.setAddress arguments
    std::vector<unsigned char> written;    // OutputStream
    int writeCount = 0;                    // OutputStream
    int failOnWrite = 0;                   // OutputStream: the write (1-based) that throws IOException

    template <class T> T Get(const std::string& field) const;
    template <class T> void Set(const std::string& field, T value);
    Object* GetObject(const std::string& field) const;
    void SetObject(const std::string& field, Object* value);
    jsize ArrayLength() const;
};

struct Class : Object {
    std::string name;
    Class* super = nullptr;
    std::deque<FieldDecl> fieldDecls;  // stable addresses: jfieldID
    std::deque<MethodDecl> methods;    // stable addresses: jmethodID
    std::map<std::string, Value> statics;

    Class& Field(const std::string& fieldName, const std::string& signature);
    Class& StaticField(const std::string& fieldName, const std::string& signature, Value initial = Value());
    Class& Method(const std::string& methodName, const std::string& signature, Handler handler);
    void RemoveField(const std::string& fieldName);
    void RemoveMethod(const std::string& methodName, const std::string& signature);

    template <class T> T GetStatic(const std::string& field) const;
    template <class T> void SetStatic(const std::string& field, T value);
    Object* GetStaticObject(const std::string& field) const;

    const FieldDecl* FindField(const std::string& fieldName, const std::string& signature, bool isStatic) const;
    const MethodDecl* FindMethod(const std::string& methodName, const std::string& signature) const;
    bool IsA(const std::string& className) const;
};

class Kit {
public:
    Kit();
    ~Kit();
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;

    JNIEnv* Env() { return &m_block.env; }
    // The Win32Impl object every native receives after the env.
    jobject Self() { return m_self; }

    // Runs a native (or any code that uses Env()) as one native call: afterwards whatever is
    // still pinned fails the test and the call's local references die, as on return to a VM.
    template <class F>
    auto Run(F&& body) -> decltype(body())
    {
        BeginNative();
        if constexpr (std::is_void<decltype(body())>::value) {
            body();
            EndNative();
        } else {
            auto result = body();
            if constexpr (std::is_convertible<decltype(result), jobject>::value)
                KeepResult(result);
            EndNative();
            return result;
        }
    }
    template <class Fn, class... A>
    auto Call(Fn fn, A... args)
    {
        return Run([&] { return fn(Env(), Self(), args...); });
    }

    // Classes. The standard ones are there from the start; a removed class raises
    // NoClassDefFoundError from FindClass.
    Class& DefineClass(const std::string& name, const std::string& superName = "java/lang/Object");
    Class* FindClassByName(const std::string& name) const;
    Class& GetClass(const std::string& name);
    void RemoveClass(const std::string& name);

    // Objects made by the test. Ref hands an object to a native as an argument reference.
    Object* New(const std::string& className);
    Object* NewOf(Class& cls);
    jobject Ref(Object* object);
    Object* Deref(jobject ref);
    Object* NewString(const std::wstring& text);
    jstring String(const std::wstring& text) { return static_cast<jstring>(Ref(NewString(text))); }
    Object* NewArray(char elementType, const void* data, size_t count);
    jbyteArray ByteArray(const std::vector<jbyte>& v) { return static_cast<jbyteArray>(Ref(NewArray('B', v.data(), v.size()))); }
    jintArray IntArray(const std::vector<jint>& v) { return static_cast<jintArray>(Ref(NewArray('I', v.data(), v.size()))); }
    // A char[] of `length` characters that starts with text (the rest NUL).
    jcharArray CharArray(const std::wstring& text, size_t length);
    Object* NewProperties(const std::vector<std::pair<std::wstring, std::wstring>>& entries = {});
    // Puts a value that is no String (as put(key, Integer) does): listed and counted, but
    // getProperty gives null.
    static void PutNonString(Object* properties, const std::wstring& key);
    Object* NewSet() { return New("java/util/LinkedHashSet"); }
    Object* NewOutputStream() { return New("java/io/ByteArrayOutputStream"); }

    // Reading results.
    std::wstring Text(jobject string);
    static std::vector<jbyte> Bytes(const Object* array);
    static std::vector<jint> Ints(const Object* array);
    static std::wstring Chars(const Object* array);  // up to the first NUL
    std::vector<jbyte> Bytes(jobject array) { return Bytes(Deref(array)); }
    std::vector<jint> Ints(jobject array) { return Ints(Deref(array)); }

    // The pending Java exception.
    Object* Pending() const { return m_pending; }
    std::string PendingClass() const;
    std::wstring PendingMessage() const;
    void ClearPending() { m_pending = nullptr; }
    // For method bodies: raises a new exception of className.
    void Raise(const std::string& className, const std::wstring& message);

    // The (skip+1)-th next call of slot (GetStringChars, Get<Type>ArrayElements, New<Type>Array,
    // NewString, NewStringUTF, NewObject, GetObjectClass, FindClass, ...) returns null with
    // OutOfMemoryError pending (FindClass: NoClassDefFoundError).
    void FailNext(const std::string& slot, int skip = 0);

    // Journal of the JNI slots called since the last Run began, in order.
    const std::vector<std::string>& Journal() const { return m_journal; }
    int CountCalls(const std::string& slot) const;
    int PeakLocalRefs() const { return m_peakLocals; }
    // Release modes of the Release<Type>ArrayElements calls since the last Run began.
    const std::vector<jint>& ReleaseModes() const { return m_releaseModes; }

    // Used by the function table (JniKit.cpp).
    struct Internals;

private:
    struct RefRecord {
        Object* target;
        enum Kind { Argument, Local, Global } kind;
        bool live;
    };
    struct Pin;
    struct EnvBlock {
        JNIEnv_ env;
        Kit* kit;
    };

    void BeginNative();
    void EndNative();
    // The reference a native returns is what the VM hands to Java: it outlives the call.
    void KeepResult(jobject result);
    void InstallStandardClasses();
    jobject NewRef(Object* target, RefRecord::Kind kind);
    Object* Adopt(std::unique_ptr<Object> object);

    EnvBlock m_block;
    JNINativeInterface_ m_table;
    std::deque<std::unique_ptr<Object>> m_objects;
    std::map<std::string, Class*> m_classes;
    std::map<std::string, Class*> m_removedClasses;
    std::deque<RefRecord> m_refs;
    std::unordered_set<const RefRecord*> m_refSet;
    std::map<const void*, std::unique_ptr<Pin>> m_pins;
    std::map<std::string, int> m_failures;
    std::vector<std::string> m_journal;
    std::vector<jint> m_releaseModes;
    Object* m_pending = nullptr;
    jobject m_self = nullptr;
    int m_liveLocals = 0;
    int m_peakLocals = 0;
    int m_localCapacity = 16;
    bool m_reportedLocalOverflow = false;
};

namespace detail {
template <class T> struct Slot;
template <> struct Slot<jboolean> { static jboolean& Of(jvalue& v) { return v.z; } static constexpr char letter = 'Z'; };
template <> struct Slot<jbyte> { static jbyte& Of(jvalue& v) { return v.b; } static constexpr char letter = 'B'; };
template <> struct Slot<jchar> { static jchar& Of(jvalue& v) { return v.c; } static constexpr char letter = 'C'; };
template <> struct Slot<jshort> { static jshort& Of(jvalue& v) { return v.s; } static constexpr char letter = 'S'; };
template <> struct Slot<jint> { static jint& Of(jvalue& v) { return v.i; } static constexpr char letter = 'I'; };
template <> struct Slot<jlong> { static jlong& Of(jvalue& v) { return v.j; } static constexpr char letter = 'J'; };
template <> struct Slot<jfloat> { static jfloat& Of(jvalue& v) { return v.f; } static constexpr char letter = 'F'; };
template <> struct Slot<jdouble> { static jdouble& Of(jvalue& v) { return v.d; } static constexpr char letter = 'D'; };
}  // namespace detail

template <class T>
T Object::Get(const std::string& field) const
{
    auto it = fields.find(field);
    if (it == fields.end())
        return T();
    jvalue v = it->second.v;
    return detail::Slot<T>::Of(v);
}

template <class T>
void Object::Set(const std::string& field, T value)
{
    detail::Slot<T>::Of(fields[field].v) = value;
}

template <class T>
T Class::GetStatic(const std::string& field) const
{
    auto it = statics.find(field);
    if (it == statics.end())
        return T();
    jvalue v = it->second.v;
    return detail::Slot<T>::Of(v);
}

template <class T>
void Class::SetStatic(const std::string& field, T value)
{
    detail::Slot<T>::Of(statics[field].v) = value;
}

}  // namespace jnikit
