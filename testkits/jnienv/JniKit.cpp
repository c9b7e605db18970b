/*
 * Stands in for a Java VM's JNI environment, so that a test can call native methods without Java.
 * A Kit builds a function table whose implemented entries record the call, check the references,
 * ids and buffers they are given, and report misuse as test failures. Java objects are Object
 * records owned by the kit, and a jobject is the address of a RefRecord pointing at one. Java
 * methods run as C++ handlers held by Class records. A test calls BeginNative, the native,
 * KeepResult for a returned reference, and last EndNative, which reports forgotten buffers and
 * expires local references.
 */
#include "JniKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace jnikit {

namespace {

// The names stand in the order of the function table, because TrapSlot<I> uses its table index to
// look up the name it reports. An entry out of order would make a failure name the wrong slot.
const char* const kSlotNames[] = {
#define JNI_SLOT(name) #name,
#include "JniSlots.inc"
#undef JNI_SLOT
};
constexpr size_t kSlotCount = sizeof kSlotNames / sizeof kSlotNames[0];
// Catches a name too many or too few, but not two swapped names. It also backs the constructor,
// which treats the table as an array of kSlotCount pointers when it fills in the traps.
static_assert(kSlotCount * sizeof(void*) == sizeof(JNINativeInterface_), "JniSlots.inc must match jni.h (gen-slots.sh)");

// The calls a VM accepts while an exception is pending.
bool AllowedWhilePending(const std::string& slot)
{
    static const std::set<std::string> allowed = {"ExceptionOccurred", "ExceptionDescribe", "ExceptionClear",
                                                  "ExceptionCheck",    "MonitorExit",       "PushLocalFrame",
                                                  "PopLocalFrame"};
    // The two prefixes admit whole families: the first 7 characters of ReleaseIntArrayElements are
    // "Release", the first 6 of DeleteLocalRef are "Delete". A native can so give back its buffers
    // and references before it returns with the exception still pending.
    return allowed.count(slot) || slot.compare(0, 7, "Release") == 0 || slot.compare(0, 6, "Delete") == 0;
}

// What a pinned buffer looks like to the native: the data ends at (or, for byte arrays whose
// size is not a multiple of 8, just before) a page the process may not touch, and canary bytes
// fill the rest of the block, so reads past the end fault and writes outside the data show.
class GuardedBlock {
public:
    // Fills everything in the block that is not data. A stray write of this same value leaves no
    // trace, since Intact compares bytes with it.
    static constexpr unsigned char kCanary = 0xCD;

    // Lays the data against the guard page. With 4096-byte pages, 5 bytes aligned to 8 give a span
    // of 8 and one data page: the data starts 8 bytes before the guard and 3 canary bytes follow
    // it. With an alignment of 1 or 2 and a size that is a multiple of it, nothing lies between
    // the data and the guard.
    GuardedBlock(size_t bytes, size_t align) : m_bytes(bytes)
    {
        SYSTEM_INFO si;
        ::GetSystemInfo(&si);
        const size_t page = si.dwPageSize;
        const size_t span = (bytes + align - 1) / align * align;
        // The extra 16 bytes ensure a canary zone in front of the data even when the span fills
        // its pages: a span of 4096 takes two pages, not one. An empty block still gets one page,
        // and its data pointer is then the guard page itself, so reading even one byte faults.
        const size_t dataPages = (span + 16 + page - 1) / page;
        m_base = static_cast<unsigned char*>(::VirtualAlloc(nullptr, (dataPages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        // Without memory there is no buffer to hand out and the tests cannot go on, so the process
        // stops here instead of writing through null below.
        if (!m_base)
            std::abort();
        // One page more than the data needs was committed; this last one loses its access rights.
        // Protection works on whole pages, which is why the data is pushed to the end of the page
        // before it and not placed at the start of the block.
        m_guard = m_base + dataPages * page;
        DWORD old = 0;
        ::VirtualProtect(m_guard, page, PAGE_NOACCESS, &old);
        m_data = m_guard - span;
        // Fills up to the guard and no further, as touching the guard would fault here too. The
        // data area is filled as well, so the caller must copy its contents in afterwards.
        std::memset(m_base, kCanary, static_cast<size_t>(m_guard - m_base));
    }
    ~GuardedBlock() { ::VirtualFree(m_base, 0, MEM_RELEASE); }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    unsigned char* data() const { return m_data; }
    size_t size() const { return m_bytes; }
    // Tells whether the native stayed inside its bytes, by looking at the canaries before the data
    // and at those between its end and the guard. Writes beyond that never get this far, because
    // they fault at once. For an empty block the second range is empty and only the front is
    // compared.
    bool Intact() const
    {
        auto clean = [](const unsigned char* from, const unsigned char* to) {
            return std::all_of(from, to, [](unsigned char c) { return c == kCanary; });
        };
        return clean(m_base, m_data) && clean(m_data + m_bytes, m_guard);
    }

private:
    unsigned char* m_base = nullptr;
    unsigned char* m_guard = nullptr;
    unsigned char* m_data = nullptr;
    size_t m_bytes;
};

// Bytes per element for a JNI type letter. Letters not listed count as 8 bytes, so a caller must
// pass only primitive letters; Object::ArrayLength and Kit::NewArray both divide or multiply by
// this.
size_t ElementSize(char type)
{
    switch (type) {
    case 'Z': case 'B': return 1;
    case 'C': case 'S': return 2;
    case 'I': case 'F': return 4;
    default: return 8;  // J D
    }
}

std::string ArrayClassName(char type) { return std::string("[") + type; }

// Argument type letters of a method signature ('L' for every reference) and its return letter.
std::vector<char> ArgumentLetters(const std::string& sig)
{
    // Walks the signature from behind the opening parenthesis. "([BII)V" gives L, I, I: the array
    // is one reference, whatever its element type. "(Ljava/lang/String;I)V" gives L, I. The count
    // and order of these letters decide how ArgsFromVaList reads the caller's arguments, so a
    // wrong letter would shift the ones after it.
    std::vector<char> letters;
    size_t i = 1;
    while (i < sig.size() && sig[i] != ')') {
        const char c = sig[i];
        if (c == '[') {
            // Skips all dimensions at once, so that "[[I" is one argument. For an array of objects
            // the class name up to its semicolon belongs to the same argument, and the increment
            // below steps over the semicolon or over the single primitive letter.
            while (i < sig.size() && sig[i] == '[')
                ++i;
            if (i < sig.size() && sig[i] == 'L')
                i = sig.find(';', i);
            ++i;
            letters.push_back('L');
        } else if (c == 'L') {
            i = sig.find(';', i) + 1;
            letters.push_back('L');
        } else {
            letters.push_back(c);
            ++i;
        }
    }
    return letters;
}

// The letter after the closing parenthesis, with arrays folded into L because both travel as
// jobject. "()[B" and "()Ljava/lang/Object;" both give L, "()V" gives V. A signature without a
// return type gives a question mark, which equals no expected letter, so MethodArg reports it.
char ReturnLetter(const std::string& sig)
{
    const size_t close = sig.find(')');
    if (close == std::string::npos || close + 1 >= sig.size())
        return '?';
    const char c = sig[close + 1];
    return c == '[' ? 'L' : c;
}

// Modified UTF-8 (CESU-8 with NUL as C0 80), the encoding of the JNI's narrow strings.
bool DecodeModifiedUtf8(const char* s, std::wstring& out)
{
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    // Stops at the first zero byte. A zero character inside the text arrives as C0 80 and is
    // decoded by the two-byte case, so it does not end the string.
    while (*p) {
        const unsigned c = *p;
        if (c < 0x80) {
            out += static_cast<wchar_t>(c);
            // The continuation bytes are tested from left to right and a terminator fails the
            // test, so a sequence cut short by the end of the string is refused without reading
            // beyond it.
            p += 1;
        } else if ((c & 0xE0) == 0xC0 && (p[1] & 0xC0) == 0x80) {
            // Five bits come from the lead byte and six from the next: C3 A9 gives 3 * 64 + 0x29 =
            // 0xE9.
            out += static_cast<wchar_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if ((c & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            // Four, six and six bits: E2 82 AC gives 0x20AC. Characters beyond 0xFFFF come as two
            // such sequences, one for each surrogate, and land in two wchar_t.
            out += static_cast<wchar_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            // A stray continuation byte and the four-byte form of standard UTF-8 (lead byte F0 and
            // up) end here. The text decoded so far stays in out, so callers must look at the
            // result first.
            return false;
        }
    }
    return true;
}

// The inverse of DecodeModifiedUtf8, working on one UTF-16 unit at a time. Surrogates are
// therefore encoded separately, with three bytes each, and a pair takes six bytes instead of the
// four of standard UTF-8.
std::string EncodeModifiedUtf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t wc : text) {
        const unsigned c = static_cast<unsigned short>(wc);
        // Zero is kept out of the one-byte form and falls to the next case, where it becomes C0
        // 80. The result thus holds no zero byte, and GetStringUTFChars can end it with one.
        if (c != 0 && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Widens byte by byte, which is right for the ASCII class, member and slot names that end up as
// exception messages. Null gives an empty text; FindClass relies on that when it raises for a null
// name. The step through unsigned char keeps bytes from 0x80 up from being sign-extended.
std::wstring WideFromAscii(const char* s)
{
    std::wstring r;
    for (; s && *s; ++s)
        r += static_cast<wchar_t>(static_cast<unsigned char>(*s));
    return r;
}

// Unimplemented slots: the test fails naming the slot. On 32-bit Windows the callee pops its
// arguments, so a trap cannot return to a caller that expected another signature: it stops.
template <size_t I>
void* JNICALL TrapSlot(JNIEnv*)
{
    // The slot index is a template argument and not a run-time value, because a function in the
    // table receives only what the native passes and could not otherwise know which slot it stands
    // in.
    ADD_FAILURE() << "JNIEnv slot " << kSlotNames[I] << " (index " << I << ") is not implemented by the test kit";
#ifndef _WIN64
    // abort does not flush the C streams, so the failure just printed could be lost without this.
    std::fflush(stdout);
    std::abort();
#endif
    return nullptr;
}

// Makes one TrapSlot instance per table index and stores it there; the fold expression runs once
// for each I. The cast drops the real signatures, which is why TrapSlot must not touch its
// arguments.
template <size_t... I>
void FillTraps(void** slots, std::index_sequence<I...>)
{
    ((slots[I] = reinterpret_cast<void*>(&TrapSlot<I>)), ...);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Classes and objects

jsize Object::ArrayLength() const
{
    return elementType ? static_cast<jsize>(elements.size() / ElementSize(elementType)) : 0;
}

// Reads a field without creating it: a name the object lacks and a field holding null both give
// null. SetObject, by contrast, adds the entry when it is missing and does not ask whether the
// class declares it.
Object* Object::GetObject(const std::string& field) const
{
    auto it = fields.find(field);
    return it == fields.end() ? nullptr : it->second.obj;
}

void Object::SetObject(const std::string& field, Object* value)
{
    fields[field].obj = value;
}

// Declares an instance field and returns the class, so that declarations can be chained. NewOf
// copies the declared fields into an object when it is made, so a field declared later has no
// entry in older objects until it is first accessed through FieldSlot.
Class& Class::Field(const std::string& fieldName, const std::string& signature)
{
    fieldDecls.push_back(FieldDecl{this, fieldName, signature, false});
    return *this;
}

// The value lives in the class that declares the field, and the declaration keeps its owner, so an
// access through a subclass reaches the same value.
Class& Class::StaticField(const std::string& fieldName, const std::string& signature, Value initial)
{
    fieldDecls.push_back(FieldDecl{this, fieldName, signature, true});
    statics[fieldName] = initial;
    return *this;
}

// Adds the C++ body that Invoke or Construct runs for this name and signature. The signature is
// more than a label: it tells how the arguments are read and which return type a Call slot must
// have.
Class& Class::Method(const std::string& methodName, const std::string& signature, Handler handler)
{
    methods.push_back(MethodDecl{this, methodName, signature, std::move(handler)});
    return *this;
}

// Only marks the declarations, under whatever signature they have. They stay in the list, because
// a field id is the address of a declaration and may already be in a native's hands; the mark
// hides the field from FindField, so that new lookups raise NoSuchFieldError.
void Class::RemoveField(const std::string& fieldName)
{
    for (auto& f : fieldDecls)
        if (f.name == fieldName)
            f.removed = true;
}

// Takes out one overload and leaves others of the same name. The entry stays in the list so that
// MethodArg can still recognise an id obtained earlier and report the call by the method's name.
void Class::RemoveMethod(const std::string& methodName, const std::string& signature)
{
    for (auto& m : methods)
        if (m.name == methodName && m.signature == signature)
            m.removed = true;
}

Object* Class::GetStaticObject(const std::string& field) const
{
    auto it = statics.find(field);
    return it == statics.end() ? nullptr : it->second.obj;
}

// Searches from this class up to the root, so a declaration in a subclass hides one in its
// superclass. Name, signature and kind must all match: asking for a static field with GetFieldID
// finds nothing.
const FieldDecl* Class::FindField(const std::string& fieldName, const std::string& signature, bool isStatic) const
{
    for (const Class* c = this; c; c = c->super)
        for (const auto& f : c->fieldDecls)
            if (!f.removed && f.name == fieldName && f.signature == signature && f.isStatic == isStatic)
                return &f;
    return nullptr;
}

// Searches like FindField, subclass first, which is what makes an override win when the id is
// looked up on the subclass. Invoke runs the method of the given id and does no second lookup on
// the object's own class.
const MethodDecl* Class::FindMethod(const std::string& methodName, const std::string& signature) const
{
    for (const Class* c = this; c; c = c->super) {
        for (const auto& m : c->methods)
            if (!m.removed && m.name == methodName && m.signature == signature)
                return &m;
        if (methodName == "<init>")
            break;  // constructors are not inherited
    }
    return nullptr;
}

// Compares names and not addresses, and a class counts as a subclass of itself. The superclass
// chain ends at a class whose super is null.
bool Class::IsA(const std::string& className) const
{
    for (const Class* c = this; c; c = c->super)
        if (c->name == className)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// The function table

struct Kit::Pin {
    Object* target;
    std::string slot;
    std::unique_ptr<GuardedBlock> block;
};

// The bodies of the table entries. As a nested struct of Kit it may use the kit's private state,
// and it is complete only in this source file.
struct Kit::Internals {
    // A native has nothing but the JNIEnv pointer. It points at the env member of an EnvBlock, and
    // the cast back works only as long as env is the first member there.
    static Kit& Of(JNIEnv* env) { return *reinterpret_cast<EnvBlock*>(env)->kit; }

    // The first step of each implemented slot. It adds the name to the journal that CountCalls
    // searches, and reports a call that is not allowed while an exception is pending. The call
    // goes on after the report, so one mistake does not stop the rest of the test.
    static Kit& Enter(JNIEnv* env, const char* slot)
    {
        Kit& k = Of(env);
        k.m_journal.push_back(slot);
        if (k.m_pending && !AllowedWhilePending(slot))
            ADD_FAILURE() << "JNI " << slot << " called while " << k.PendingClass() << " is pending";
        return k;
    }

    // Decides whether this call is the one that FailNext armed. With a skip of 2 the first two
    // calls count down from 2 to 0 and pass; the third finds 0, removes the entry and fails; the
    // fourth passes again. Each call counts down, so a slot must ask only once per call.
    static bool Injected(Kit& k, const char* slot)
    {
        auto it = k.m_failures.find(slot);
        if (it == k.m_failures.end())
            return false;
        if (it->second-- > 0)
            return false;
        k.m_failures.erase(it);
        return true;
    }

    // Raises the error with the slot's name as its message, so a test can see from PendingMessage
    // which allocation was made to fail.
    static void OutOfMemory(Kit& k, const char* slot) { k.Raise("java/lang/OutOfMemoryError", WideFromAscii(slot)); }

    // A reference argument the slot cannot take as null.
    static Object* Need(Kit& k, jobject ref, const char* slot)
    {
        Object* o = k.Deref(ref);
        if (!o)
            ADD_FAILURE() << "JNI " << slot << " given a null reference";
        return o;
    }

    // A jclass is a jobject like any other here, so the dynamic_cast is what tells a Class from a
    // plain Object. Null is reported by Need and not a second time.
    static Class* ClassArg(Kit& k, jclass ref, const char* slot)
    {
        Object* o = Need(k, ref, slot);
        auto* c = dynamic_cast<Class*>(o);
        if (o && !c)
            ADD_FAILURE() << "JNI " << slot << " given an object that is not a class";
        return c;
    }

    // A type of 0 accepts an array of any element type, as GetArrayLength needs. Otherwise the
    // letters must agree: GetIntArrayElements on a byte array is reported and gives null, so the
    // caller never reads 1-byte elements as 4-byte ones.
    static Object* ArrayArg(Kit& k, jobject ref, char type, const char* slot)
    {
        Object* o = Need(k, ref, slot);
        if (o && (!o->elementType || (type && o->elementType != type))) {
            ADD_FAILURE() << "JNI " << slot << " given " << o->cls->name << " instead of an array of " << type;
            return nullptr;
        }
        return o;
    }

    // Each object handed to the native goes through here, so each counts against the local
    // reference limit. A null object stays a null reference and counts nothing.
    static jobject Local(Kit& k, Object* o) { return k.NewRef(o, RefRecord::Local); }

    // --- fields ---------------------------------------------------------------------------
    static const FieldDecl* FieldArg(Kit& k, Class* cls, jfieldID id, bool isStatic, const char* slot, char letter)
    {
        // The id is compared by address with the declarations of the class and its superclasses
        // before it is followed. A made-up or foreign id is thus reported instead of being read as
        // a FieldDecl.
        const auto* f = reinterpret_cast<const FieldDecl*>(id);
        bool known = false;
        for (const Class* c = cls; c && !known; c = c->super)
            for (const auto& d : c->fieldDecls)
                if (&d == f)
                    known = true;
        if (!known) {
            ADD_FAILURE() << "JNI " << slot << " given a field id of another class";
            return nullptr;
        }
        if (f->isStatic != isStatic)
            ADD_FAILURE() << "JNI " << slot << " given the " << (f->isStatic ? "static" : "instance") << " field " << f->name;
        // Arrays and objects share the Object slots, so a field "[B" is read with GetObjectField.
        // An int field read with GetLongField stops here, since the value would be taken from the
        // wrong member of the union.
        const char actual = f->signature[0] == '[' ? 'L' : f->signature[0];
        if (actual != letter) {
            ADD_FAILURE() << "JNI " << slot << " used on field " << f->name << " of type " << f->signature;
            return nullptr;
        }
        return f;
    }

    static Value* FieldSlot(Kit& k, jobject target, jfieldID id, bool isStatic, const char* slot, char letter)
    {
        Object* o = Need(k, target, slot);
        if (!o)
            return nullptr;
        // For a static access the target is the class itself; for an instance access it is the
        // object, whose class supplies the declarations.
        Class* cls = isStatic ? dynamic_cast<Class*>(o) : o->cls;
        if (!cls) {
            ADD_FAILURE() << "JNI " << slot << " given an object that is not a class";
            return nullptr;
        }
        const FieldDecl* f = FieldArg(k, cls, id, isStatic, slot, letter);
        if (!f)
            return nullptr;
        // The static value comes from the owner and not from cls, which may be a subclass without
        // an entry of its own. The index operator makes a default value when there is none yet.
        return isStatic ? &f->owner->statics[f->name] : &o->fields[f->name];
    }

    template <class T>
    static T GetField(JNIEnv* env, const char* slot, jobject target, jfieldID id, bool isStatic)
    {
        Kit& k = Enter(env, slot);
        if constexpr (std::is_same<T, jobject>::value) {
            Value* v = FieldSlot(k, target, id, isStatic, slot, 'L');
            // Reading an object field makes a new local reference on every call, as in a real VM,
            // so a loop over GetObjectField without DeleteLocalRef reaches the limit in NewRef. A
            // field holding null gives null.
            return v ? Local(k, v->obj) : nullptr;
        } else {
            Value* v = FieldSlot(k, target, id, isStatic, slot, detail::Slot<T>::letter);
            // Returns zero after a reported misuse, so that the native can run on.
            return v ? detail::Slot<T>::Of(v->v) : T();
        }
    }

    template <class T>
    static void SetField(JNIEnv* env, const char* slot, jobject target, jfieldID id, bool isStatic, T value)
    {
        Kit& k = Enter(env, slot);
        if constexpr (std::is_same<T, jobject>::value) {
            if (Value* v = FieldSlot(k, target, id, isStatic, slot, 'L'))
                v->obj = k.Deref(value);
        } else {
            if (Value* v = FieldSlot(k, target, id, isStatic, slot, detail::Slot<T>::letter))
                detail::Slot<T>::Of(v->v) = value;
        }
    }

    // Shared by the instance and the static lookup. A missing field leaves NoSuchFieldError
    // pending and returns null, so a native that goes on without looking is caught by the next
    // Enter.
    static jfieldID FieldId(JNIEnv* env, const char* slot, jclass cls, const char* name, const char* sig, bool isStatic)
    {
        Kit& k = Enter(env, slot);
        Class* c = ClassArg(k, cls, slot);
        if (!c || !name || !sig)
            return nullptr;
        const FieldDecl* f = c->FindField(name, sig, isStatic);
        if (!f) {
            k.Raise("java/lang/NoSuchFieldError", WideFromAscii(name));
            return nullptr;
        }
        // The id is the address of the declaration itself. FieldArg depends on that, and so do ids
        // that a native caches between calls: the declarations must not move while the class
        // lives.
        return reinterpret_cast<jfieldID>(const_cast<FieldDecl*>(f));
    }

    // --- methods --------------------------------------------------------------------------
    static std::vector<jvalue> ArgsFromVaList(const MethodDecl& m, va_list ap)
    {
        std::vector<jvalue> args;
        // Reads the arguments in the order of the signature, because a va_list has no types of its
        // own and can be read through only once. Small integers arrive promoted to int and jfloat
        // promoted to double, so they must be fetched as those types and narrowed afterwards;
        // fetching a jfloat directly would be undefined.
        for (char letter : ArgumentLetters(m.signature)) {
            jvalue v{};
            switch (letter) {
            case 'Z': v.z = static_cast<jboolean>(va_arg(ap, int)); break;
            case 'B': v.b = static_cast<jbyte>(va_arg(ap, int)); break;
            case 'C': v.c = static_cast<jchar>(va_arg(ap, int)); break;
            case 'S': v.s = static_cast<jshort>(va_arg(ap, int)); break;
            case 'I': v.i = va_arg(ap, jint); break;
            case 'J': v.j = va_arg(ap, jlong); break;
            case 'F': v.f = static_cast<jfloat>(va_arg(ap, double)); break;
            case 'D': v.d = va_arg(ap, double); break;
            default: v.l = va_arg(ap, jobject); break;
            }
            args.push_back(v);
        }
        return args;
    }

    static std::vector<jvalue> ArgsFromArray(const MethodDecl& m, const jvalue* a)
    {
        // The array carries no length: the signature says how many jvalue to copy, and the caller
        // must supply at least that many. A method without arguments copies none.
        return std::vector<jvalue>(a, a + ArgumentLetters(m.signature).size());
    }

    static const MethodDecl* MethodArg(Object* self, jmethodID id, const char* slot, char expectedReturn)
    {
        const auto* m = reinterpret_cast<const MethodDecl*>(id);
        // The same address check as for fields, along the class chain of the object. It catches an
        // id that was looked up on an unrelated class, before the id is followed.
        bool known = false;
        for (const Class* c = self->cls; c && !known; c = c->super)
            for (const auto& d : c->methods)
                if (&d == m)
                    known = true;
        if (!known) {
            ADD_FAILURE() << "JNI " << slot << " given a method id that is not a method of " << self->cls->name;
            return nullptr;
        }
        // Reported but not refused: the handler still runs, and the failure alone marks the test.
        if (m->removed)
            ADD_FAILURE() << "JNI " << slot << " called removed method " << m->name;
        // The Call family fixes the return type: CallIntMethod on a method "()Z" is reported and
        // not run, as the result would be read from the wrong member of the jvalue.
        const char actual = ReturnLetter(m->signature);
        if (actual != expectedReturn) {
            ADD_FAILURE() << "JNI " << slot << " used on method " << m->name << m->signature;
            return nullptr;
        }
        return m;
    }

    template <class R>
    static constexpr char ReturnOf()
    {
        // Maps the C++ return type of a Call slot to its signature letter. void and jobject are
        // handled here, and the primitive types take the letter from detail::Slot.
        if constexpr (std::is_same<R, void>::value)
            return 'V';
        else if constexpr (std::is_same<R, jobject>::value)
            return 'L';
        else
            return detail::Slot<R>::letter;
    }

    // The common path of the Call slots. ArgsOf abstracts over a va_list and a jvalue array, and
    // is called only after the id has passed its checks, because the arguments cannot be decoded
    // without the method's signature.
    template <class R, class ArgsOf>
    static R Invoke(JNIEnv* env, const char* slot, jobject obj, jmethodID id, ArgsOf argsOf)
    {
        Kit& k = Enter(env, slot);
        Object* self = Need(k, obj, slot);
        const MethodDecl* m = self ? MethodArg(self, id, slot, ReturnOf<R>()) : nullptr;
        // Misuse has been reported by Need or MethodArg; the handler is not run and the native
        // gets zero or null.
        if (!m) {
            if constexpr (!std::is_void<R>::value)
                return R();
            else
                return;
        }
        const Value result = m->handler(k, self, argsOf(*m));
        if constexpr (std::is_void<R>::value) {
            return;
        } else if constexpr (std::is_same<R, jobject>::value) {
            // When the handler raised an exception its result is dropped, so the native sees null
            // and no local reference is made. The native has to ask for the exception, as the
            // return value alone cannot tell a null result from a failed call.
            return k.m_pending ? nullptr : Local(k, result.obj);
        } else {
            jvalue v = result.v;
            return k.m_pending ? R() : detail::Slot<R>::Of(v);
        }
    }

    static jobject Construct(JNIEnv* env, const char* slot, jclass cls, jmethodID id,
                             const std::function<std::vector<jvalue>(const MethodDecl&)>& argsOf)
    {
        Kit& k = Enter(env, slot);
        Class* c = ClassArg(k, cls, slot);
        if (!c)
            return nullptr;
        const auto* m = reinterpret_cast<const MethodDecl*>(id);
        bool own = false;
        // Looks only at the class itself and not at its superclasses, because an inherited
        // constructor cannot build this class.
        for (const auto& d : c->methods)
            if (&d == m)
                own = true;
        if (!own || m->name != "<init>") {
            ADD_FAILURE() << "JNI " << slot << " given a method id that is not a constructor of " << c->name;
            return nullptr;
        }
        // The three constructor slots share the name NewObject for an injected failure, so
        // FailNext with that name hits whichever the native uses. The message still names the slot
        // really called.
        if (Injected(k, "NewObject")) {
            OutOfMemory(k, slot);
            return nullptr;
        }
        // NewOf sets up the fields first, so the constructor handler finds them in place. The
        // handler's return value is ignored; if it raises, the native gets null although the
        // object remains in the kit's ownership.
        Object* o = k.NewOf(*c);
        m->handler(k, o, argsOf(*m));
        return k.m_pending ? nullptr : Local(k, o);
    }

    // --- arrays ---------------------------------------------------------------------------
    template <class T>
    static T* GetElements(JNIEnv* env, const char* slot, jobject array, jboolean* isCopy)
    {
        Kit& k = Enter(env, slot);
        Object* a = ArrayArg(k, array, detail::Slot<T>::letter, slot);
        if (!a)
            return nullptr;
        // Asked after the array check, so a wrong argument does not use up an armed failure.
        if (Injected(k, slot)) {
            OutOfMemory(k, slot);
            return nullptr;
        }
        // The native gets a copy, never the array's own bytes, so that both overruns and missing
        // releases show. Alignment 8 suits jlong and jdouble; an int array of 3 elements takes 12
        // bytes and so has 4 canary bytes before the guard page.
        auto pin = std::make_unique<Pin>(Pin{a, slot, std::make_unique<GuardedBlock>(a->elements.size(), 8)});
        if (!a->elements.empty())
            std::memcpy(pin->block->data(), a->elements.data(), a->elements.size());
        if (isCopy)
            *isCopy = JNI_TRUE;
        T* data = reinterpret_cast<T*>(pin->block->data());
        // The data address is the key under which the release finds the pin. Each block has its
        // own memory, so several pins of the same array, and pins of empty arrays, have different
        // keys.
        k.m_pins[data] = std::move(pin);
        return data;
    }

    // Finds and checks the pin that a Release... hands back; null when there is none.
    static Pin* FindPin(Kit& k, const void* data, Object* target, const std::string& getSlot, const char* slot)
    {
        // Looks the address up without following it, so a buffer released before or never handed
        // out is reported and not touched.
        auto it = k.m_pins.find(data);
        if (it == k.m_pins.end()) {
            ADD_FAILURE() << "JNI " << slot << " of a buffer that is not pinned (released twice?)";
            return nullptr;
        }
        Pin* pin = it->second.get();
        // Both the object and the getter must agree: releasing the buffer with another array, or
        // string characters through the wrong Release slot, is reported. The pin is returned all
        // the same, so the caller still frees it and EndNative does not complain a second time.
        if (pin->target != target || pin->slot != getSlot)
            ADD_FAILURE() << "JNI " << slot << " does not match the " << pin->slot << " that pinned the buffer";
        // Damage is noticed only at the release, as writes into canary bytes raise no fault. With
        // JNI_COMMIT the same block is looked at once more at its final release.
        if (!pin->block->Intact())
            ADD_FAILURE() << "JNI " << slot << ": the native wrote outside the " << pin->block->size()
                          << " bytes it was given by " << pin->slot;
        return pin;
    }

    template <class T>
    static void ReleaseElements(JNIEnv* env, const char* slot, const char* getSlot, jobject array, T* elems, jint mode)
    {
        Kit& k = Enter(env, slot);
        Object* a = ArrayArg(k, array, detail::Slot<T>::letter, slot);
        Pin* pin = FindPin(k, elems, a, getSlot, slot);
        if (!pin || !a)
            return;
        // Kept so that a test can assert how buffers were released, for instance that a buffer
        // only read was given back with JNI_ABORT.
        k.m_releaseModes.push_back(mode);
        if (mode != 0 && mode != JNI_COMMIT && mode != JNI_ABORT)
            ADD_FAILURE() << "JNI " << slot << " with unknown mode " << mode;
        // Mode 0 copies back and frees, JNI_COMMIT copies back and keeps the buffer, and JNI_ABORT
        // frees without copying. Until such a release the array itself does not show what the
        // native wrote.
        if ((mode == 0 || mode == JNI_COMMIT) && !a->elements.empty())
            std::memcpy(a->elements.data(), pin->block->data(), a->elements.size());
        // After JNI_COMMIT the pin stays, and a later release with another mode is still due;
        // without it EndNative reports the buffer.
        if (mode != JNI_COMMIT)
            k.m_pins.erase(elems);
    }

    template <class T>
    static bool RegionInBounds(Kit& k, Object* a, jsize start, jsize len)
    {
        // The sum is made in 64 bits, since start and len together can exceed a jsize. On an array
        // of 4 elements, start 2 with len 2 passes, start 3 with len 2 raises, and start 4 with
        // len 0 is a valid empty region.
        if (start < 0 || len < 0 || static_cast<long long>(start) + len > a->ArrayLength()) {
            k.Raise("java/lang/ArrayIndexOutOfBoundsException", L"array region out of bounds");
            return false;
        }
        return true;
    }

    template <class T>
    static void GetRegion(JNIEnv* env, const char* slot, jobject array, jsize start, jsize len, T* buf)
    {
        Kit& k = Enter(env, slot);
        Object* a = ArrayArg(k, array, detail::Slot<T>::letter, slot);
        // The bounds are in elements and the copy in bytes, hence the factor. An empty region
        // copies nothing, so buf may then be null. When the bounds fail, buf is left as it was and
        // the exception is pending.
        if (a && RegionInBounds<T>(k, a, start, len) && len > 0)
            std::memcpy(buf, a->elements.data() + start * sizeof(T), len * sizeof(T));
    }

    template <class T>
    static void SetRegion(JNIEnv* env, const char* slot, jobject array, jsize start, jsize len, const T* buf)
    {
        Kit& k = Enter(env, slot);
        Object* a = ArrayArg(k, array, detail::Slot<T>::letter, slot);
        // Writes straight into the array, without a pin and without a release. A region that is
        // out of bounds changes nothing at all, not even its valid part.
        if (a && RegionInBounds<T>(k, a, start, len) && len > 0)
            std::memcpy(a->elements.data() + start * sizeof(T), buf, len * sizeof(T));
    }

    template <class T>
    static jobject NewArray(JNIEnv* env, const char* slot, jsize len)
    {
        Kit& k = Enter(env, slot);
        // A negative length is a Java exception and not a test failure, so a native's own handling
        // of it can be tested. It is dealt with before the conversion to size_t, which would make
        // a huge number of it.
        if (len < 0) {
            k.Raise("java/lang/NegativeArraySizeException", L"");
            return nullptr;
        }
        if (Injected(k, slot)) {
            OutOfMemory(k, slot);
            return nullptr;
        }
        // Java arrays start out zeroed, so the new array is filled from a vector of zeros.
        std::vector<T> zeros(static_cast<size_t>(len));
        return Local(k, k.NewArray(detail::Slot<T>::letter, zeros.data(), zeros.size()));
    }

    // --- the rest, one per slot -----------------------------------------------------------
    static jint JNICALL GetVersion(JNIEnv* env)
    {
        Enter(env, "GetVersion");
        return JNI_VERSION_1_4;
    }

    static jclass JNICALL FindClass(JNIEnv* env, const char* name)
    {
        Kit& k = Enter(env, "FindClass");
        Class* c = name ? k.FindClassByName(name) : nullptr;
        // A class that is missing raises without asking Injected, so it does not use up an armed
        // failure. The injected failure looks the same to the native as a class the test took away
        // with RemoveClass.
        if (!c || Injected(k, "FindClass")) {
            k.Raise("java/lang/NoClassDefFoundError", WideFromAscii(name));
            return nullptr;
        }
        return static_cast<jclass>(Local(k, c));
    }

    static jclass JNICALL GetSuperclass(JNIEnv* env, jclass cls)
    {
        Kit& k = Enter(env, "GetSuperclass");
        Class* c = ClassArg(k, cls, "GetSuperclass");
        // The root class has no superclass and gives null, with no exception.
        return c && c->super ? static_cast<jclass>(Local(k, c->super)) : nullptr;
    }

    // The arguments are in the order of the JNI: the possible subclass first. A class is
    // assignable from itself, because IsA starts at the class.
    static jboolean JNICALL IsAssignableFrom(JNIEnv* env, jclass sub, jclass sup)
    {
        Kit& k = Enter(env, "IsAssignableFrom");
        Class* a = ClassArg(k, sub, "IsAssignableFrom");
        Class* b = ClassArg(k, sup, "IsAssignableFrom");
        return a && b && a->IsA(b->name) ? JNI_TRUE : JNI_FALSE;
    }

    static jint JNICALL Throw(JNIEnv* env, jthrowable obj)
    {
        Kit& k = Enter(env, "Throw");
        Object* o = Need(k, obj, "Throw");
        if (!o)
            return -1;
        if (!o->cls->IsA("java/lang/Throwable"))
            ADD_FAILURE() << "JNI Throw of " << o->cls->name << ", which is not a Throwable";
        // The kit keeps the object itself, so the native may delete its reference after throwing.
        // An exception already pending is replaced, and Enter has reported the call by then.
        k.m_pending = o;
        return 0;
    }

    static jint JNICALL ThrowNew(JNIEnv* env, jclass cls, const char* message)
    {
        Kit& k = Enter(env, "ThrowNew");
        Class* c = ClassArg(k, cls, "ThrowNew");
        if (!c)
            return -1;
        if (!c->IsA("java/lang/Throwable"))
            ADD_FAILURE() << "JNI ThrowNew of " << c->name << ", which is not a Throwable";
        // Creates the exception without running a constructor handler; the message goes straight
        // into its text, where PendingMessage reads it. A null message leaves the text empty.
        Object* e = k.NewOf(*c);
        if (message && !DecodeModifiedUtf8(message, e->text))
            ADD_FAILURE() << "JNI ThrowNew given a message that is not modified UTF-8";
        k.m_pending = e;
        return 0;
    }

    static jthrowable JNICALL ExceptionOccurred(JNIEnv* env)
    {
        Kit& k = Enter(env, "ExceptionOccurred");
        // Each call makes another local reference, which the native has to count or delete like
        // others. The exception stays pending until ExceptionClear or ExceptionDescribe.
        return static_cast<jthrowable>(k.m_pending ? Local(k, k.m_pending) : nullptr);
    }

    static void JNICALL ExceptionDescribe(JNIEnv* env)
    {
        Kit& k = Enter(env, "ExceptionDescribe");
        if (k.m_pending)
            std::printf("jnikit: exception %s\n", k.PendingClass().c_str());
        // Describing also clears the exception, so a native that calls this has nothing pending
        // afterwards and must have fetched the object before if it wants it.
        k.m_pending = nullptr;
    }

    static void JNICALL ExceptionClear(JNIEnv* env)
    {
        Enter(env, "ExceptionClear").m_pending = nullptr;
    }

    static jboolean JNICALL ExceptionCheck(JNIEnv* env)
    {
        return Enter(env, "ExceptionCheck").m_pending ? JNI_TRUE : JNI_FALSE;
    }

    static jobject JNICALL NewGlobalRef(JNIEnv* env, jobject ref)
    {
        Kit& k = Enter(env, "NewGlobalRef");
        // Takes a reference of its own to the same object. EndNative expires only local
        // references, so this one stays usable in later native calls until DeleteGlobalRef. A null
        // reference gives null.
        return k.NewRef(k.Deref(ref), RefRecord::Global);
    }

    // Marks the record dead but keeps it, so that a second delete or a later use can be recognised
    // and reported instead of reading freed memory. Null is accepted silently, as the JNI does. An
    // argument reference passes as a local one here, though it was never counted.
    static void DeleteRef(Kit& k, jobject ref, bool global, const char* slot)
    {
        if (!ref)
            return;
        auto* r = reinterpret_cast<RefRecord*>(ref);
        if (!k.m_refSet.count(r)) {
            ADD_FAILURE() << "JNI " << slot << " of something that is not a reference";
            return;
        }
        if (!r->live) {
            ADD_FAILURE() << "JNI " << slot << " of a reference deleted already";
            return;
        }
        if ((r->kind == RefRecord::Global) != global) {
            ADD_FAILURE() << "JNI " << slot << " of a " << (global ? "local" : "global") << " reference";
            return;
        }
        r->live = false;
        // Only references made as Local were counted by NewRef; lowering the count for an argument
        // would hide a real leak.
        if (r->kind == RefRecord::Local)
            --k.m_liveLocals;
    }

    static void JNICALL DeleteGlobalRef(JNIEnv* env, jobject ref) { DeleteRef(Enter(env, "DeleteGlobalRef"), ref, true, "DeleteGlobalRef"); }
    static void JNICALL DeleteLocalRef(JNIEnv* env, jobject ref) { DeleteRef(Enter(env, "DeleteLocalRef"), ref, false, "DeleteLocalRef"); }

    static jboolean JNICALL IsSameObject(JNIEnv* env, jobject a, jobject b)
    {
        Kit& k = Enter(env, "IsSameObject");
        // Compares the objects and not the references, as two references to one object have
        // different addresses. Null is the same as null.
        return k.Deref(a) == k.Deref(b) ? JNI_TRUE : JNI_FALSE;
    }

    static jobject JNICALL NewLocalRef(JNIEnv* env, jobject ref)
    {
        Kit& k = Enter(env, "NewLocalRef");
        return Local(k, k.Deref(ref));
    }

    static jint JNICALL EnsureLocalCapacity(JNIEnv* env, jint capacity)
    {
        Kit& k = Enter(env, "EnsureLocalCapacity");
        // The request is for references beyond those already alive: with 10 alive and 20 asked
        // for, the limit becomes 30. It is never lowered, and BeginNative sets it back to 16.
        k.m_localCapacity = std::max(k.m_localCapacity, k.m_liveLocals + static_cast<int>(capacity));
        return 0;
    }

    static jobject JNICALL NewObject(JNIEnv* env, jclass cls, jmethodID id, ...)
    {
        va_list ap;
        va_start(ap, id);
        // The lambda refers to ap and does not copy it, so ap must stay open until Construct has
        // returned; va_end comes only then.
        jobject r = Construct(env, "NewObject", cls, id, [&](const MethodDecl& m) { return ArgsFromVaList(m, ap); });
        va_end(ap);
        return r;
    }

    static jobject JNICALL NewObjectV(JNIEnv* env, jclass cls, jmethodID id, va_list ap)
    {
        return Construct(env, "NewObjectV", cls, id, [&](const MethodDecl& m) { return ArgsFromVaList(m, ap); });
    }

    static jobject JNICALL NewObjectA(JNIEnv* env, jclass cls, jmethodID id, const jvalue* args)
    {
        return Construct(env, "NewObjectA", cls, id, [&](const MethodDecl& m) { return ArgsFromArray(m, args); });
    }

    static jclass JNICALL GetObjectClass(JNIEnv* env, jobject obj)
    {
        Kit& k = Enter(env, "GetObjectClass");
        Object* o = Need(k, obj, "GetObjectClass");
        if (!o)
            return nullptr;
        if (Injected(k, "GetObjectClass")) {
            OutOfMemory(k, "GetObjectClass");
            return nullptr;
        }
        return static_cast<jclass>(Local(k, o->cls));
    }

    static jboolean JNICALL IsInstanceOf(JNIEnv* env, jobject obj, jclass cls)
    {
        Kit& k = Enter(env, "IsInstanceOf");
        Object* o = k.Deref(obj);
        Class* c = ClassArg(k, cls, "IsInstanceOf");
        // Null counts as an instance of any class, because null can be cast to any reference type.
        // That is why the object is fetched with Deref, which accepts null, and not with Need.
        return !o || (c && o->cls->IsA(c->name)) ? JNI_TRUE : JNI_FALSE;
    }

    static jmethodID JNICALL GetMethodID(JNIEnv* env, jclass cls, const char* name, const char* sig)
    {
        Kit& k = Enter(env, "GetMethodID");
        Class* c = ClassArg(k, cls, "GetMethodID");
        if (!c || !name || !sig)
            return nullptr;
        // Constructors are found here too, under the name <init>. Failing to find one leaves
        // NoSuchMethodError pending, with the method's name as its message.
        const MethodDecl* m = c->FindMethod(name, sig);
        if (!m) {
            k.Raise("java/lang/NoSuchMethodError", WideFromAscii(name));
            return nullptr;
        }
        return reinterpret_cast<jmethodID>(const_cast<MethodDecl*>(m));
    }

    static jfieldID JNICALL GetFieldID(JNIEnv* env, jclass cls, const char* name, const char* sig)
    {
        return FieldId(env, "GetFieldID", cls, name, sig, false);
    }

    static jfieldID JNICALL GetStaticFieldID(JNIEnv* env, jclass cls, const char* name, const char* sig)
    {
        return FieldId(env, "GetStaticFieldID", cls, name, sig, true);
    }

    static jstring JNICALL NewString(JNIEnv* env, const jchar* chars, jsize len)
    {
        Kit& k = Enter(env, "NewString");
        // Null characters are fine only for an empty string. The length is in UTF-16 units and no
        // terminator is looked for, so zero characters inside the text are kept.
        if (len < 0 || (len > 0 && !chars)) {
            ADD_FAILURE() << "JNI NewString given " << len << " characters at " << static_cast<const void*>(chars);
            return nullptr;
        }
        if (Injected(k, "NewString")) {
            OutOfMemory(k, "NewString");
            return nullptr;
        }
        return static_cast<jstring>(Local(k, k.NewString(std::wstring(reinterpret_cast<const wchar_t*>(chars), len))));
    }

    static Object* StringArg(Kit& k, jstring s, const char* slot)
    {
        Object* o = Need(k, s, slot);
        // A string is told by its class and not by its text, since other objects such as
        // exceptions use the text member as well.
        if (o && !o->cls->IsA("java/lang/String")) {
            ADD_FAILURE() << "JNI " << slot << " given a " << o->cls->name;
            return nullptr;
        }
        return o;
    }

    static jsize JNICALL GetStringLength(JNIEnv* env, jstring s)
    {
        Kit& k = Enter(env, "GetStringLength");
        Object* o = StringArg(k, s, "GetStringLength");
        return o ? static_cast<jsize>(o->text.size()) : 0;
    }

    // The characters come without a terminator and end at the guard page.
    static const jchar* JNICALL GetStringChars(JNIEnv* env, jstring s, jboolean* isCopy)
    {
        Kit& k = Enter(env, "GetStringChars");
        Object* o = StringArg(k, s, "GetStringChars");
        if (!o)
            return nullptr;
        if (Injected(k, "GetStringChars")) {
            OutOfMemory(k, "GetStringChars");
            return nullptr;
        }
        const size_t bytes = o->text.size() * sizeof(jchar);
        // Alignment 2 divides any number of UTF-16 units, so the data ends exactly at the guard
        // page: "abc" takes 6 bytes, and reading chars[3] in search of a terminator faults.
        auto pin = std::make_unique<Pin>(Pin{o, "GetStringChars", std::make_unique<GuardedBlock>(bytes, 2)});
        if (bytes)
            std::memcpy(pin->block->data(), o->text.data(), bytes);
        if (isCopy)
            *isCopy = JNI_TRUE;
        const auto* data = reinterpret_cast<const jchar*>(pin->block->data());
        k.m_pins[data] = std::move(pin);
        return data;
    }

    static void JNICALL ReleaseStringChars(JNIEnv* env, jstring s, const jchar* chars)
    {
        Kit& k = Enter(env, "ReleaseStringChars");
        // Compares the pinned object with the one behind s, so any reference to the same string
        // will do. The buffer is never copied back, because Java strings do not change.
        if (FindPin(k, chars, k.Deref(s), "GetStringChars", "ReleaseStringChars"))
            k.m_pins.erase(chars);
    }

    static jstring JNICALL NewStringUTF(JNIEnv* env, const char* utf)
    {
        Kit& k = Enter(env, "NewStringUTF");
        if (!utf)
            return nullptr;
        std::wstring text;
        // Undecodable bytes are a mistake of the native, typically text in another code page, so
        // the test fails and no Java exception is raised.
        if (!DecodeModifiedUtf8(utf, text)) {
            ADD_FAILURE() << "JNI NewStringUTF given bytes that are not modified UTF-8";
            return nullptr;
        }
        if (Injected(k, "NewStringUTF")) {
            OutOfMemory(k, "NewStringUTF");
            return nullptr;
        }
        return static_cast<jstring>(Local(k, k.NewString(text)));
    }

    static jsize JNICALL GetStringUTFLength(JNIEnv* env, jstring s)
    {
        Kit& k = Enter(env, "GetStringUTFLength");
        Object* o = StringArg(k, s, "GetStringUTFLength");
        // Counts bytes without the terminator. A letter such as U+00E9 counts 2 and a zero
        // character counts 2 as well, so a buffer for the text needs this number plus one, not the
        // string length.
        return o ? static_cast<jsize>(EncodeModifiedUtf8(o->text).size()) : 0;
    }

    // Modified UTF-8 is NUL-terminated by definition; the terminator is the last byte before
    // the guard page.
    static const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring s, jboolean* isCopy)
    {
        Kit& k = Enter(env, "GetStringUTFChars");
        Object* o = StringArg(k, s, "GetStringUTFChars");
        if (!o)
            return nullptr;
        if (Injected(k, "GetStringUTFChars")) {
            OutOfMemory(k, "GetStringUTFChars");
            return nullptr;
        }
        const std::string utf = EncodeModifiedUtf8(o->text);
        // The size includes the terminator, and with alignment 1 no canary bytes lie behind it.
        // Reading one byte past the terminator faults.
        auto pin = std::make_unique<Pin>(Pin{o, "GetStringUTFChars", std::make_unique<GuardedBlock>(utf.size() + 1, 1)});
        std::memcpy(pin->block->data(), utf.c_str(), utf.size() + 1);
        if (isCopy)
            *isCopy = JNI_TRUE;
        const char* data = reinterpret_cast<const char*>(pin->block->data());
        k.m_pins[data] = std::move(pin);
        return data;
    }

    static void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring s, const char* chars)
    {
        Kit& k = Enter(env, "ReleaseStringUTFChars");
        if (FindPin(k, chars, k.Deref(s), "GetStringUTFChars", "ReleaseStringUTFChars"))
            k.m_pins.erase(chars);
    }

    static void JNICALL GetStringRegion(JNIEnv* env, jstring s, jsize start, jsize len, jchar* buf)
    {
        Kit& k = Enter(env, "GetStringRegion");
        Object* o = StringArg(k, s, "GetStringRegion");
        if (!o)
            return;
        // Both numbers are known not to be negative when they are widened, so the sum cannot wrap
        // round. A region starting at the end with length 0 is allowed.
        if (start < 0 || len < 0 || static_cast<size_t>(start) + static_cast<size_t>(len) > o->text.size()) {
            k.Raise("java/lang/StringIndexOutOfBoundsException", L"string region out of bounds");
            return;
        }
        if (len > 0)
            std::memcpy(buf, o->text.data() + start, static_cast<size_t>(len) * sizeof(jchar));
    }

    static jsize JNICALL GetArrayLength(JNIEnv* env, jarray array)
    {
        Kit& k = Enter(env, "GetArrayLength");
        Object* a = ArrayArg(k, array, 0, "GetArrayLength");
        return a ? a->ArrayLength() : 0;
    }
};

// The typed families, one set of functions per Java type.
#define JNIKIT_TYPED(T, Name, ArrayT)                                                                               \
    static T JNICALL Get##Name##Field(JNIEnv* e, jobject o, jfieldID f)                                             \
    {                                                                                                                 \
        return Kit::Internals::GetField<T>(e, "Get" #Name "Field", o, f, false);                                     \
    }                                                                                                                 \
    static void JNICALL Set##Name##Field(JNIEnv* e, jobject o, jfieldID f, T v)                                     \
    {                                                                                                                 \
        Kit::Internals::SetField<T>(e, "Set" #Name "Field", o, f, false, v);                                         \
    }                                                                                                                 \
    static T JNICALL GetStatic##Name##Field(JNIEnv* e, jclass c, jfieldID f)                                        \
    {                                                                                                                 \
        return Kit::Internals::GetField<T>(e, "GetStatic" #Name "Field", c, f, true);                                \
    }                                                                                                                 \
    static void JNICALL SetStatic##Name##Field(JNIEnv* e, jclass c, jfieldID f, T v)                                \
    {                                                                                                                 \
        Kit::Internals::SetField<T>(e, "SetStatic" #Name "Field", c, f, true, v);                                    \
    }                                                                                                                 \
    static T* JNICALL Get##Name##ArrayElements(JNIEnv* e, ArrayT a, jboolean* isCopy)                               \
    {                                                                                                                 \
        return Kit::Internals::GetElements<T>(e, "Get" #Name "ArrayElements", a, isCopy);                            \
    }                                                                                                                 \
    static void JNICALL Release##Name##ArrayElements(JNIEnv* e, ArrayT a, T* p, jint mode)                          \
    {                                                                                                                 \
        Kit::Internals::ReleaseElements<T>(e, "Release" #Name "ArrayElements", "Get" #Name "ArrayElements", a, p, mode); \
    }                                                                                                                 \
    static void JNICALL Get##Name##ArrayRegion(JNIEnv* e, ArrayT a, jsize s, jsize n, T* buf)                       \
    {                                                                                                                 \
        Kit::Internals::GetRegion<T>(e, "Get" #Name "ArrayRegion", a, s, n, buf);                                    \
    }                                                                                                                 \
    static void JNICALL Set##Name##ArrayRegion(JNIEnv* e, ArrayT a, jsize s, jsize n, const T* buf)                 \
    {                                                                                                                 \
        Kit::Internals::SetRegion<T>(e, "Set" #Name "ArrayRegion", a, s, n, buf);                                    \
    }                                                                                                                 \
    static ArrayT JNICALL New##Name##Array(JNIEnv* e, jsize n)                                                       \
    {                                                                                                                 \
        return static_cast<ArrayT>(Kit::Internals::NewArray<T>(e, "New" #Name "Array", n));                          \
    }

// The variadic, va_list and array forms of one return type. The forms differ only in how the
// arguments are read and in the slot name they record, so a test that counts calls must name the
// exact form. The result is held in r because va_end has to run before the return, which is also
// why void needs its own functions below.
#define JNIKIT_CALLS(R, Name)                                                                                        \
    static R JNICALL Call##Name##Method(JNIEnv* e, jobject o, jmethodID m, ...)                                     \
    {                                                                                                                 \
        va_list ap;                                                                                                   \
        va_start(ap, m);                                                                                              \
        auto args = [&](const MethodDecl& d) { return Kit::Internals::ArgsFromVaList(d, ap); };                      \
        R r = Kit::Internals::Invoke<R>(e, "Call" #Name "Method", o, m, args);                                       \
        va_end(ap);                                                                                                   \
        return r;                                                                                                     \
    }                                                                                                                 \
    static R JNICALL Call##Name##MethodV(JNIEnv* e, jobject o, jmethodID m, va_list ap)                             \
    {                                                                                                                 \
        auto args = [&](const MethodDecl& d) { return Kit::Internals::ArgsFromVaList(d, ap); };                      \
        return Kit::Internals::Invoke<R>(e, "Call" #Name "MethodV", o, m, args);                                     \
    }                                                                                                                 \
    static R JNICALL Call##Name##MethodA(JNIEnv* e, jobject o, jmethodID m, const jvalue* a)                        \
    {                                                                                                                 \
        auto args = [&](const MethodDecl& d) { return Kit::Internals::ArgsFromArray(d, a); };                        \
        return Kit::Internals::Invoke<R>(e, "Call" #Name "MethodA", o, m, args);                                     \
    }

namespace {
// These functions have the exact slot types of jni.h, and the names pasted together here are those
// the constructor's macros assign. The slot name passed as a string is also the key for FailNext
// and CountCalls.
JNIKIT_TYPED(jboolean, Boolean, jbooleanArray)
JNIKIT_TYPED(jbyte, Byte, jbyteArray)
JNIKIT_TYPED(jchar, Char, jcharArray)
JNIKIT_TYPED(jshort, Short, jshortArray)
JNIKIT_TYPED(jint, Int, jintArray)
JNIKIT_TYPED(jlong, Long, jlongArray)
JNIKIT_TYPED(jfloat, Float, jfloatArray)
JNIKIT_TYPED(jdouble, Double, jdoubleArray)
JNIKIT_CALLS(jobject, Object)
JNIKIT_CALLS(jboolean, Boolean)
JNIKIT_CALLS(jbyte, Byte)
JNIKIT_CALLS(jchar, Char)
JNIKIT_CALLS(jshort, Short)
JNIKIT_CALLS(jint, Int)
JNIKIT_CALLS(jlong, Long)
JNIKIT_CALLS(jfloat, Float)
JNIKIT_CALLS(jdouble, Double)

void JNICALL CallVoidMethod(JNIEnv* e, jobject o, jmethodID m, ...)
{
    va_list ap;
    va_start(ap, m);
    auto args = [&](const MethodDecl& d) { return Kit::Internals::ArgsFromVaList(d, ap); };
    // No result variable is possible for void, but the order is the same: va_end only after the
    // arguments have been read.
    Kit::Internals::Invoke<void>(e, "CallVoidMethod", o, m, args);
    va_end(ap);
}
void JNICALL CallVoidMethodV(JNIEnv* e, jobject o, jmethodID m, va_list ap)
{
    auto args = [&](const MethodDecl& d) { return Kit::Internals::ArgsFromVaList(d, ap); };
    Kit::Internals::Invoke<void>(e, "CallVoidMethodV", o, m, args);
}
void JNICALL CallVoidMethodA(JNIEnv* e, jobject o, jmethodID m, const jvalue* a)
{
    auto args = [&](const MethodDecl& d) { return Kit::Internals::ArgsFromArray(d, a); };
    Kit::Internals::Invoke<void>(e, "CallVoidMethodA", o, m, args);
}

// Object fields have only the four accessors written out here, without the array functions of the
// primitive types: elements holds raw bytes of primitives, not references.
jobject JNICALL GetObjectField(JNIEnv* e, jobject o, jfieldID f)
{
    return Kit::Internals::GetField<jobject>(e, "GetObjectField", o, f, false);
}
void JNICALL SetObjectField(JNIEnv* e, jobject o, jfieldID f, jobject v)
{
    Kit::Internals::SetField<jobject>(e, "SetObjectField", o, f, false, v);
}
jobject JNICALL GetStaticObjectField(JNIEnv* e, jclass c, jfieldID f)
{
    return Kit::Internals::GetField<jobject>(e, "GetStaticObjectField", c, f, true);
}
void JNICALL SetStaticObjectField(JNIEnv* e, jclass c, jfieldID f, jobject v)
{
    Kit::Internals::SetField<jobject>(e, "SetStaticObjectField", c, f, true, v);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The kit

Kit::Kit()
{
    // The order of these steps matters: traps go into all entries first, and the implemented slots
    // overwrite theirs afterwards. What is never assigned keeps its trap and fails by name when a
    // native calls it.
    std::memset(&m_table, 0, sizeof m_table);
    FillTraps(reinterpret_cast<void**>(&m_table), std::make_index_sequence<kSlotCount>());
    // The trap loop covered the reserved entries as well; they are no functions and go back to
    // null.
    m_table.reserved0 = m_table.reserved1 = m_table.reserved2 = m_table.reserved3 = nullptr;
    // The native receives the address of this env, finds the table through it, and Internals::Of
    // finds the kit behind it. The block holds addresses of the kit's own members, so a copied or
    // moved kit would still refer to the old one.
    m_block.env.functions = &m_table;
    m_block.kit = this;

    using I = Internals;
    JNINativeInterface_& t = m_table;
    t.GetVersion = &I::GetVersion;
    t.FindClass = &I::FindClass;
    t.GetSuperclass = &I::GetSuperclass;
    t.IsAssignableFrom = &I::IsAssignableFrom;
    t.Throw = &I::Throw;
    t.ThrowNew = &I::ThrowNew;
    t.ExceptionOccurred = &I::ExceptionOccurred;
    t.ExceptionDescribe = &I::ExceptionDescribe;
    t.ExceptionClear = &I::ExceptionClear;
    t.ExceptionCheck = &I::ExceptionCheck;
    t.NewGlobalRef = &I::NewGlobalRef;
    t.DeleteGlobalRef = &I::DeleteGlobalRef;
    t.DeleteLocalRef = &I::DeleteLocalRef;
    t.IsSameObject = &I::IsSameObject;
    t.NewLocalRef = &I::NewLocalRef;
    t.EnsureLocalCapacity = &I::EnsureLocalCapacity;
    t.NewObject = &I::NewObject;
    t.NewObjectV = &I::NewObjectV;
    t.NewObjectA = &I::NewObjectA;
    t.GetObjectClass = &I::GetObjectClass;
    t.IsInstanceOf = &I::IsInstanceOf;
    t.GetMethodID = &I::GetMethodID;
    t.GetFieldID = &I::GetFieldID;
    t.GetStaticFieldID = &I::GetStaticFieldID;
    t.NewString = &I::NewString;
    t.GetStringLength = &I::GetStringLength;
    t.GetStringChars = &I::GetStringChars;
    t.ReleaseStringChars = &I::ReleaseStringChars;
    t.NewStringUTF = &I::NewStringUTF;
    t.GetStringUTFLength = &I::GetStringUTFLength;
    t.GetStringUTFChars = &I::GetStringUTFChars;
    t.ReleaseStringUTFChars = &I::ReleaseStringUTFChars;
    t.GetStringRegion = &I::GetStringRegion;
    t.GetArrayLength = &I::GetArrayLength;
    t.GetObjectField = &GetObjectField;
    t.SetObjectField = &SetObjectField;
    t.GetStaticObjectField = &GetStaticObjectField;
    t.SetStaticObjectField = &SetStaticObjectField;
    t.CallVoidMethod = &CallVoidMethod;
    t.CallVoidMethodV = &CallVoidMethodV;
    t.CallVoidMethodA = &CallVoidMethodA;
// Fills in the primitive families by pasting the same names that JNIKIT_TYPED and JNIKIT_CALLS
// produced. The compiler checks each signature against jni.h in these assignments, which the
// untyped trap loop cannot do.
#define JNIKIT_SET_TYPED(Name)                                   \
    t.Get##Name##Field = &Get##Name##Field;                      \
    t.Set##Name##Field = &Set##Name##Field;                      \
    t.GetStatic##Name##Field = &GetStatic##Name##Field;          \
    t.SetStatic##Name##Field = &SetStatic##Name##Field;          \
    t.Get##Name##ArrayElements = &Get##Name##ArrayElements;      \
    t.Release##Name##ArrayElements = &Release##Name##ArrayElements; \
    t.Get##Name##ArrayRegion = &Get##Name##ArrayRegion;          \
    t.Set##Name##ArrayRegion = &Set##Name##ArrayRegion;          \
    t.New##Name##Array = &New##Name##Array;
#define JNIKIT_SET_CALLS(Name)                      \
    t.Call##Name##Method = &Call##Name##Method;     \
    t.Call##Name##MethodV = &Call##Name##MethodV;   \
    t.Call##Name##MethodA = &Call##Name##MethodA;
    JNIKIT_SET_TYPED(Boolean)
    JNIKIT_SET_TYPED(Byte)
    JNIKIT_SET_TYPED(Char)
    JNIKIT_SET_TYPED(Short)
    JNIKIT_SET_TYPED(Int)
    JNIKIT_SET_TYPED(Long)
    JNIKIT_SET_TYPED(Float)
    JNIKIT_SET_TYPED(Double)
    JNIKIT_SET_CALLS(Object)
    JNIKIT_SET_CALLS(Boolean)
    JNIKIT_SET_CALLS(Byte)
    JNIKIT_SET_CALLS(Char)
    JNIKIT_SET_CALLS(Short)
    JNIKIT_SET_CALLS(Int)
    JNIKIT_SET_CALLS(Long)
    JNIKIT_SET_CALLS(Float)
    JNIKIT_SET_CALLS(Double)
#undef JNIKIT_SET_TYPED
#undef JNIKIT_SET_CALLS

    InstallStandardClasses();
    // Needs the class that InstallStandardClasses defines. It is an argument reference, so it
    // outlives EndNative and does not count as a local one.
    m_self = Ref(New("com/lumivale/infrastructure/os/windows/Win32Impl"));
}

// Defined here and not in the class, because destroying m_pins needs the complete Pin type, which
// only this source file has.
Kit::~Kit() = default;

// Starts the bookkeeping for one native call. A pending exception and armed failures are left
// alone, so a test can arm FailNext before it calls this. The limit of 16 is the number of local
// references that the JNI promises a native without EnsureLocalCapacity.
void Kit::BeginNative()
{
    m_journal.clear();
    m_releaseModes.clear();
    m_liveLocals = 0;
    m_peakLocals = 0;
    m_localCapacity = 16;
    m_reportedLocalOverflow = false;
}

void Kit::EndNative()
{
    // Reports each buffer still pinned under the slot that made it, then frees it, so that one
    // leak is not reported again after the next native.
    for (const auto& pin : m_pins)
        ADD_FAILURE() << pin.second->slot << " without a matching Release before the native returned";
    m_pins.clear();
    // Local references end with the native call, as in a VM. The records stay and are only marked,
    // so a reference the native cached in a static variable is reported when it is used in a later
    // call.
    for (auto& r : m_refs)
        if (r.kind == RefRecord::Local)
            r.live = false;
    m_liveLocals = 0;
}

// Must run before EndNative, which would otherwise expire the returned reference. Turning it into
// an argument reference keeps it alive for the test's assertions. Null, a global reference and
// something that is no reference are left as they are.
void Kit::KeepResult(jobject result)
{
    auto* r = reinterpret_cast<RefRecord*>(result);
    if (result && m_refSet.count(r) && r->live && r->kind == RefRecord::Local) {
        r->kind = RefRecord::Argument;
        --m_liveLocals;
    }
}

jobject Kit::NewRef(Object* target, RefRecord::Kind kind)
{
    if (!target)
        return nullptr;
    // The address of the new record is the jobject itself, so records must never move or be
    // reused: m_refs may only grow in a way that keeps its elements in place, and m_refSet holds
    // the addresses that are valid.
    m_refs.push_back(RefRecord{target, kind, true});
    m_refSet.insert(&m_refs.back());
    if (kind == RefRecord::Local) {
        ++m_liveLocals;
        m_peakLocals = std::max(m_peakLocals, m_liveLocals);
        // With the usual limit, the 17th reference alive at once is reported. The flag keeps a
        // long loop from repeating the failure for each further reference; BeginNative clears it.
        if (m_liveLocals > m_localCapacity && !m_reportedLocalOverflow) {
            m_reportedLocalOverflow = true;
            ADD_FAILURE() << "more than " << m_localCapacity
                          << " local references alive at once (a loop that does not delete its references?)";
        }
    }
    return reinterpret_cast<jobject>(&m_refs.back());
}

// Makes a reference for the test's own use, such as an argument of the native. It does not count
// against the native's local limit and EndNative does not expire it.
jobject Kit::Ref(Object* object)
{
    return NewRef(object, RefRecord::Argument);
}

Object* Kit::Deref(jobject ref)
{
    if (!ref)
        return nullptr;
    auto* r = reinterpret_cast<RefRecord*>(ref);
    // The set is asked before the pointer is followed, so a raw value that is no reference is
    // reported instead of crashing the test program.
    if (!m_refSet.count(r)) {
        ADD_FAILURE() << "a jobject that is not a reference of the kit";
        return nullptr;
    }
    // The object is still returned after the report: objects outlive their references here, so the
    // call can go on and the test shows its later failures too.
    if (!r->live)
        ADD_FAILURE() << "use of a deleted or expired reference to " << r->target->cls->name;
    return r->target;
}

// Takes ownership for the life of the kit. Nothing here removes an object again, so plain Object
// pointers in fields, references and m_pending need no counting.
Object* Kit::Adopt(std::unique_ptr<Object> object)
{
    m_objects.push_back(std::move(object));
    return m_objects.back().get();
}

Class& Kit::DefineClass(const std::string& name, const std::string& superName)
{
    auto cls = std::make_unique<Class>();
    cls->name = name;
    // The superclass must be defined already; GetClass reports one that is not and defines it as a
    // substitute.
    if (!superName.empty())
        cls->super = &GetClass(superName);
    auto it = m_classes.find("java/lang/Class");
    // Every class is itself an object whose class is java/lang/Class. The first classes are made
    // before that one can be found and point at themselves for now; InstallStandardClasses
    // corrects them.
    cls->cls = it == m_classes.end() ? cls.get() : it->second;
    Class* raw = cls.get();
    Adopt(std::move(cls));
    m_classes[name] = raw;
    return *raw;
}

Class* Kit::FindClassByName(const std::string& name) const
{
    auto it = m_classes.find(name);
    return it == m_classes.end() ? nullptr : it->second;
}

Class& Kit::GetClass(const std::string& name)
{
    if (Class* c = FindClassByName(name))
        return *c;
    // Tests and the kit itself may still make objects of a removed class. Only lookups through
    // FindClassByName, and so the native's FindClass, miss it.
    auto removed = m_removedClasses.find(name);
    if (removed != m_removedClasses.end())
        return *removed->second;
    // Arrays of primitives, such as "[B", get their class on first use instead of being listed
    // among the standard classes.
    if (name.size() == 2 && name[0] == '[')
        return DefineClass(name);
    // Reports the unknown name and still returns a class, as the function returns a reference and
    // has no way to say none.
    ADD_FAILURE() << "the kit has no class " << name;
    return DefineClass(name);
}

void Kit::RemoveClass(const std::string& name)
{
    auto it = m_classes.find(name);
    if (it != m_classes.end()) {
        // Remembered before it is erased, because GetClass still has to find it. The Class record
        // belongs to m_objects, so existing instances and references are not affected.
        m_removedClasses[name] = it->second;
        m_classes.erase(it);
    }
}

Object* Kit::NewOf(Class& cls)
{
    auto o = std::make_unique<Object>();
    o->cls = &cls;
    // Gives the object an entry for each instance field of its class and the superclasses. Values
    // are keyed by name alone, so a field declared again in a subclass shares one value with the
    // inherited one. No constructor handler runs here; Construct does that as a separate step.
    for (const Class* c = &cls; c; c = c->super)
        for (const auto& f : c->fieldDecls)
            if (!f.isStatic && !o->fields.count(f.name))
                o->fields[f.name] = Value();
    return Adopt(std::move(o));
}

Object* Kit::New(const std::string& className)
{
    return NewOf(GetClass(className));
}

Object* Kit::NewString(const std::wstring& text)
{
    Object* s = New("java/lang/String");
    s->text = text;
    return s;
}

Object* Kit::NewArray(char elementType, const void* data, size_t count)
{
    Object* a = New(ArrayClassName(elementType));
    a->elementType = elementType;
    a->elements.resize(count * ElementSize(elementType));
    if (count)
        std::memcpy(a->elements.data(), data, a->elements.size());
    return a;
}

jcharArray Kit::CharArray(const std::wstring& text, size_t length)
{
    // Makes room for the longer of the two first, so the copy cannot overrun, and then cuts or
    // keeps the result at length. "abc" with length 5 gives a, b, c and two zeros; with length 2
    // it gives a, b and no terminator.
    std::vector<jchar> chars(std::max(length, text.size()), 0);
    std::copy(text.begin(), text.end(), chars.begin());
    chars.resize(length);
    return static_cast<jcharArray>(Ref(NewArray('C', chars.data(), chars.size())));
}

Object* Kit::NewProperties(const std::vector<std::pair<std::wstring, std::wstring>>& entries)
{
    Object* p = New("java/util/Properties");
    p->properties = entries;
    return p;
}

std::wstring Kit::Text(jobject string)
{
    Object* o = Deref(string);
    // Null gives an empty text, the same as an empty string, so a test that must tell them apart
    // has to look at the reference itself.
    return o ? o->text : std::wstring();
}

std::vector<jbyte> Kit::Bytes(const Object* array)
{
    // A null array gives an empty vector, like an array of length 0. The result is a copy, so it
    // does not follow later writes.
    std::vector<jbyte> r(array ? array->elements.size() : 0);
    if (!r.empty())
        std::memcpy(r.data(), array->elements.data(), r.size());
    return r;
}

std::vector<jint> Kit::Ints(const Object* array)
{
    // Interprets the raw bytes as jint without asking for the element type. Rounding down the
    // count keeps the copy inside the array when its size is no multiple of 4.
    std::vector<jint> r(array ? array->elements.size() / sizeof(jint) : 0);
    if (!r.empty())
        std::memcpy(r.data(), array->elements.data(), r.size() * sizeof(jint));
    return r;
}

std::wstring Kit::Chars(const Object* array)
{
    std::wstring r;
    if (!array)
        return r;
    // Joins two bytes, low byte first, into one character and stops at the first zero, as Windows
    // functions do with a text buffer: 41 00 42 00 00 00 gives "AB". Without a zero the whole
    // array is taken.
    for (size_t i = 0; i + 1 < array->elements.size(); i += 2) {
        const wchar_t c = static_cast<wchar_t>(array->elements[i] | (array->elements[i + 1] << 8));
        if (!c)
            break;
        r += c;
    }
    return r;
}

std::string Kit::PendingClass() const
{
    // Empty when nothing is pending, so a test can compare with an empty string to show that the
    // native raised nothing.
    return m_pending ? m_pending->cls->name : std::string();
}

std::wstring Kit::PendingMessage() const
{
    return m_pending ? m_pending->text : std::wstring();
}

void Kit::Raise(const std::string& className, const std::wstring& message)
{
    // Makes the exception directly, without a constructor and without a journal entry, so
    // CountCalls on ThrowNew counts only what the native did. The class goes through GetClass and
    // is found even if the test removed it from the native's view.
    Object* e = NewOf(GetClass(className));
    e->text = message;
    m_pending = e;
}

void Kit::FailNext(const std::string& slot, int skip)
{
    // One entry is kept per slot, so arming it again replaces the former count. It takes effect
    // only in slots that ask Injected, and under the name they ask for: constructors of each form
    // go by NewObject.
    m_failures[slot] = skip;
}

int Kit::CountCalls(const std::string& slot) const
{
    // Counts exact slot names since the last BeginNative, including calls that were reported or
    // failed. Unimplemented slots do not appear, because a trap does not go through Enter.
    return static_cast<int>(std::count(m_journal.begin(), m_journal.end(), slot));
}

// ---------------------------------------------------------------------------------------------
// The standard classes

namespace {

std::wstring KeyOf(Kit& k, jobject ref)
{
    Object* o = k.Deref(ref);
    return o ? o->text : std::wstring();
}

bool IsNonString(const Object* properties, const std::wstring& key)
{
    const auto& keys = properties->nonStringKeys;
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void ClearNonString(Object* properties, const std::wstring& key)
{
    auto& keys = properties->nonStringKeys;
    keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
}

}  // namespace

void Kit::PutNonString(Object* properties, const std::wstring& key)
{
    // Models an entry whose value is not a String. The key keeps its place and is still counted
    // and listed by size and propertyNames, while getProperty returns null for it. The separate
    // key list carries that state, as the stored text can only be empty.
    auto& entries = properties->properties;
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    if (it == entries.end())
        entries.emplace_back(key, std::wstring());
    else
        it->second.clear();
    if (!IsNonString(properties, key))
        properties->nonStringKeys.push_back(key);
}

void Kit::InstallStandardClasses()
{
    // The root is given an empty superclass name, which ends the chains that IsA and the Find
    // functions walk. It must come first, since later definitions look their superclass up.
    DefineClass("java/lang/Object", "");
    DefineClass("java/lang/Class");
    for (auto& c : m_objects)  // the two classes made before java/lang/Class existed
        c->cls = FindClassByName("java/lang/Class");
    DefineClass("java/lang/String");

    // Each superclass stands above the classes derived from it. The loop defines them in this
    // order, and DefineClass would report a superclass that does not exist yet.
    const std::vector<std::pair<const char*, const char*>> throwables = {
        {"java/lang/Throwable", "java/lang/Object"},
        {"java/lang/Exception", "java/lang/Throwable"},
        {"java/lang/Error", "java/lang/Throwable"},
        {"java/lang/RuntimeException", "java/lang/Exception"},
        {"java/lang/IllegalArgumentException", "java/lang/RuntimeException"},
        {"java/lang/NullPointerException", "java/lang/RuntimeException"},
        {"java/lang/IndexOutOfBoundsException", "java/lang/RuntimeException"},
        {"java/lang/ArrayIndexOutOfBoundsException", "java/lang/IndexOutOfBoundsException"},
        {"java/lang/StringIndexOutOfBoundsException", "java/lang/IndexOutOfBoundsException"},
        {"java/lang/NegativeArraySizeException", "java/lang/RuntimeException"},
        {"java/util/NoSuchElementException", "java/lang/RuntimeException"},
        {"java/io/IOException", "java/lang/Exception"},
        {"java/lang/ClassNotFoundException", "java/lang/Exception"},
        {"java/lang/OutOfMemoryError", "java/lang/Error"},
        {"java/lang/NoSuchFieldError", "java/lang/Error"},
        {"java/lang/NoSuchMethodError", "java/lang/Error"},
        {"java/lang/NoClassDefFoundError", "java/lang/Error"},
        {"com/lumivale/infrastructure/os/windows/Win32Exception", "java/lang/Exception"},
    };
    for (const auto& t : throwables)
        DefineClass(t.first, t.second);
    GetClass("com/lumivale/infrastructure/os/windows/Win32Exception")
        .Method("<init>", "(Ljava/lang/String;I)V", [](Kit& k, Object* self, const std::vector<jvalue>& a) {
            // Keeps the message where PendingMessage reads it and the error code as the first
            // entry of ints, where a test can compare it.
            self->text = KeyOf(k, a[0].l);
            self->ints = {a[1].i};
            return Value();
        });

    DefineClass("com/lumivale/infrastructure/os/windows/Win32Impl");

    // java.util.Properties keeps its entries in insertion order, so tests can state the order
    // that natives see.
    auto find = [](Object* p, const std::wstring& key) {
        // The handlers below capture this lambda by value, because they are called long after this
        // function has returned and a reference to it would dangle.
        return std::find_if(p->properties.begin(), p->properties.end(), [&](const auto& e) { return e.first == key; });
    };
    DefineClass("java/util/Properties")
        .Method("getProperty", "(Ljava/lang/String;)Ljava/lang/String;",
                [find](Kit& k, Object* self, const std::vector<jvalue>& a) {
                    if (!a[0].l) {
                        k.Raise("java/lang/NullPointerException", L"key");
                        return Value();
                    }
                    const std::wstring key = KeyOf(k, a[0].l);
                    auto it = find(self, key);
                    // A key that is absent and a key with a non-string value both give null,
                    // without an exception. A native that got the key from propertyNames must
                    // therefore still expect null.
                    if (it == self->properties.end() || IsNonString(self, key))
                        return Value();
                    return Value::Ref(k.NewString(it->second));
                })
        .Method("setProperty", "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/Object;",
                [find](Kit& k, Object* self, const std::vector<jvalue>& a) {
                    if (!a[0].l || !a[1].l) {
                        k.Raise("java/lang/NullPointerException", L"key or value");
                        return Value();
                    }
                    const std::wstring key = KeyOf(k, a[0].l), value = KeyOf(k, a[1].l);
                    // The new value is a string, so the key loses its non-string mark; otherwise
                    // getProperty would go on hiding it.
                    ClearNonString(self, key);
                    auto it = find(self, key);
                    if (it == self->properties.end()) {
                        self->properties.emplace_back(key, value);
                        return Value();
                    }
                    // The former value is turned into a string before it is overwritten. The entry
                    // keeps its position in the order, and a new key goes to the end.
                    Value previous = Value::Ref(k.NewString(it->second));
                    it->second = value;
                    return previous;
                })
        .Method("size", "()I",
                [](Kit&, Object* self, const std::vector<jvalue>&) {
                    return Value::Int(static_cast<jint>(self->properties.size()));
                })
        .Method("remove", "(Ljava/lang/Object;)Ljava/lang/Object;",
                [find](Kit& k, Object* self, const std::vector<jvalue>& a) {
                    const std::wstring key = KeyOf(k, a[0].l);
                    auto it = find(self, key);
                    if (it == self->properties.end())
                        return Value();
                    // Copies the value out first, as erasing the entry makes the iterator invalid.
                    // An unknown key gives null and changes nothing.
                    Value previous = Value::Ref(k.NewString(it->second));
                    ClearNonString(self, key);
                    self->properties.erase(it);
                    return previous;
                })
        .Method("propertyNames", "()Ljava/util/Enumeration;", [](Kit& k, Object* self, const std::vector<jvalue>&) {
            // The enumeration holds the keys as they are at this moment, so a native may set or
            // remove properties while it walks through them. Its class is defined further down,
            // which works because the name is looked up only when the handler runs.
            Object* e = k.New("jnikit/OrderedEnumeration");
            for (const auto& entry : self->properties)
                e->items.push_back(k.NewString(entry.first));
            return Value::Ref(e);
        });

    DefineClass("jnikit/OrderedEnumeration")
        .Method("hasMoreElements", "()Z",
                [](Kit&, Object* self, const std::vector<jvalue>&) { return Value::Boolean(self->position < self->items.size()); })
        .Method("nextElement", "()Ljava/lang/Object;", [](Kit& k, Object* self, const std::vector<jvalue>&) {
            if (self->position >= self->items.size()) {
                // Stepping past the end raises as in Java, so a native that does not ask
                // hasMoreElements first leaves an exception pending.
                k.Raise("java/util/NoSuchElementException", L"");
                return Value();
            }
            return Value::Ref(self->items[self->position++]);
        });

    DefineClass("java/util/LinkedHashSet")
        .Method("add", "(Ljava/lang/Object;)Z",
                [](Kit& k, Object* self, const std::vector<jvalue>& a) {
                    Object* item = k.Deref(a[0].l);
                    // Compares object addresses and not contents, unlike a Java set: two separate
                    // strings with the same text are both added. Adding the same object twice
                    // returns false and leaves the size as it was.
                    if (std::find(self->items.begin(), self->items.end(), item) != self->items.end())
                        return Value::Boolean(false);
                    self->items.push_back(item);
                    return Value::Boolean(true);
                })
        .Method("size", "()I", [](Kit&, Object* self, const std::vector<jvalue>&) {
            return Value::Int(static_cast<jint>(self->items.size()));
        });

    // An output stream that keeps what it is given; failOnWrite makes one write throw.
    DefineClass("java/io/OutputStream");
    DefineClass("java/io/ByteArrayOutputStream", "java/io/OutputStream")
        .Method("write", "([BII)V", [](Kit& k, Object* self, const std::vector<jvalue>& a) {
            Object* bytes = k.Deref(a[0].l);
            if (!bytes) {
                k.Raise("java/lang/NullPointerException", L"b");
                return Value();
            }
            const jint off = a[1].i, len = a[2].i;
            // Checked in 64 bits and before the write is counted, so a refused call does not move
            // the position of the write that is to fail.
            if (off < 0 || len < 0 || static_cast<long long>(off) + len > bytes->ArrayLength()) {
                k.Raise("java/lang/IndexOutOfBoundsException", L"write");
                return Value();
            }
            // With failOnWrite set to 2 on a new stream, the first write is stored, the second
            // throws and stores nothing, and the third is stored again because the count has moved
            // on.
            if (++self->writeCount == self->failOnWrite) {
                k.Raise("java/io/IOException", L"write failed");
                return Value();
            }
            self->written.insert(self->written.end(), bytes->elements.begin() + off, bytes->elements.begin() + off + len);
            return Value();
        });

    DefineClass("com/lumivale/infrastructure/network/NetworkAddress")
        .Method("<init>", "()V", [](Kit&, Object*, const std::vector<jvalue>&) { return Value(); })
        .Method("setAddress", "(IIIIIIII)V", [](Kit&, Object* self, const std::vector<jvalue>& a) {
            // A second call replaces the eight numbers instead of adding to them, so ints holds
            // what the native set last, in argument order.
            self->ints.clear();
            for (const jvalue& v : a)
                self->ints.push_back(v.i);
            return Value();
        });
}

}  // namespace jnikit
