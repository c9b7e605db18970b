// The self-test of the field accessors: a Java test passes a probe object and checks what the
// native changed.
#include <cstdint>

#include "JavaScopes.h"
#include "NativeBoundary.h"
#include "Win32Impl.h"

using namespace lumivale;

namespace {

// Java arithmetic wraps around; signed overflow in C++ does not, so add as unsigned.
template <class T, class U>
T WrappingAdd(T value, jbyte addend)
{
    // The addend goes through T first to keep its sign, so -1 stays -1 in a jlong. For a jbyte,
    // 127 plus 1 gives 128, which the outer cast turns into -128, as in Java.
    return static_cast<T>(static_cast<U>(value) + static_cast<U>(static_cast<T>(addend)));
}

// Takes over the local reference. `elements` is destroyed before the parameter, so the elements
// are released while the array reference is still valid.
void AddToFirstIntElement(const JavaObjectFields& fields, JavaLocalRef<jobject> array, const char* name, jbyte addend)
{
    JavaIntArrayElements elements(fields.env(), static_cast<jintArray>(array.get()));
    // Must be a reference: the assignment below has to land in the array's elements, not in a
    // local copy.
    jint& first = elements.first(name);
    first = WrappingAdd<jint, uint32_t>(first, addend);
}

}  // namespace

extern "C" JNIEXPORT void JNICALL WIN32IMPL_NATIVE(TestJavaClassFields)(JNIEnv* env, jobject, jobject probe)
{
    JNI_BOUNDARY(env, [&] {
        JavaObjectFields f(env, probe, "probe");
        // Read once and used for every numeric field and array below, instance and static.
        const jbyte a = f.GetStatic<jbyte>("ADDEND");

        AddToFirstIntElement(f, f.GetObject("iarray", "[I"), "iarray", a);
        // The booleans are flipped instead of added to, so each one changes whatever ADDEND holds.
        f.Set<jboolean>("zf", f.Get<jboolean>("zf") ? JNI_FALSE : JNI_TRUE);
        f.Set<jboolean>("zt", f.Get<jboolean>("zt") ? JNI_FALSE : JNI_TRUE);
        f.Set<jbyte>("b", WrappingAdd<jbyte, uint8_t>(f.Get<jbyte>("b"), a));
        f.Set<jshort>("s", WrappingAdd<jshort, uint16_t>(f.Get<jshort>("s"), a));
        f.Set<jint>("i", WrappingAdd<jint, uint32_t>(f.Get<jint>("i"), a));
        f.Set<jlong>("j", WrappingAdd<jlong, uint64_t>(f.Get<jlong>("j"), a));
        // Floating-point addition has no wrap-around to imitate, so the plain operator serves for
        // float and double.
        f.Set<jfloat>("f", f.Get<jfloat>("f") + a);
        f.Set<jdouble>("d", f.Get<jdouble>("d") + a);
        {
            // The byte counterpart of AddToFirstIntElement. The enclosing block releases the
            // elements, then the reference, before the static fields are touched.
            JavaLocalRef<jobject> array = f.GetObject("barray", "[B");
            JavaByteArrayElements elements(env, static_cast<jbyteArray>(array.get()));
            jbyte& first = elements.first("barray");
            first = WrappingAdd<jbyte, uint8_t>(first, a);
        }

        // The static half repeats the steps above through the static accessors, except that it has
        // no byte array.
        AddToFirstIntElement(f, f.GetStaticObject("s_iarray", "[I"), "s_iarray", a);
        f.SetStatic<jboolean>("s_zf", f.GetStatic<jboolean>("s_zf") ? JNI_FALSE : JNI_TRUE);
        f.SetStatic<jboolean>("s_zt", f.GetStatic<jboolean>("s_zt") ? JNI_FALSE : JNI_TRUE);
        f.SetStatic<jbyte>("s_b", WrappingAdd<jbyte, uint8_t>(f.GetStatic<jbyte>("s_b"), a));
        f.SetStatic<jshort>("s_s", WrappingAdd<jshort, uint16_t>(f.GetStatic<jshort>("s_s"), a));
        f.SetStatic<jint>("s_i", WrappingAdd<jint, uint32_t>(f.GetStatic<jint>("s_i"), a));
        f.SetStatic<jlong>("s_j", WrappingAdd<jlong, uint64_t>(f.GetStatic<jlong>("s_j"), a));
        f.SetStatic<jfloat>("s_f", f.GetStatic<jfloat>("s_f") + a);
        f.SetStatic<jdouble>("s_d", f.GetStatic<jdouble>("s_d") + a);
    });
}
