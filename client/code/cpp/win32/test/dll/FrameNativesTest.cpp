// TestJavaClassFields: the field accessors of the frame, driven the way the Java self-test does.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "JniKit.h"
#include "Win32Dll.h"

using jnikit::Kit;
using jnikit::Object;
using jnikit::Value;

namespace {

// One field to declare on the probe's class. The signature is the JNI type descriptor, so "[I" is
// an int array and "Z" a boolean, and isStatic decides whether the field belongs to the class or
// to the object.
struct FieldSpec {
    const char* name;
    const char* signature;
    bool isStatic;
};

// The probe's fields in the order the native visits them.
const FieldSpec kProbeFields[] = {
    {"ADDEND", "B", true}, {"iarray", "[I", false}, {"zf", "Z", false},     {"zt", "Z", false},     {"b", "B", false},
    {"s", "S", false},     {"i", "I", false},       {"j", "J", false},      {"f", "F", false},      {"d", "D", false},
    {"barray", "[B", false}, {"s_iarray", "[I", true}, {"s_zf", "Z", true}, {"s_zt", "Z", true},    {"s_b", "B", true},
    {"s_s", "S", true},    {"s_i", "I", true},      {"s_j", "J", true},     {"s_f", "F", true},     {"s_d", "D", true},
};

// A probe whose class lacks the field `without` (if any), with ADDEND -1 and values at the edges
// of their types.
Object* MakeProbe(Kit& kit, const std::string& without = std::string())
{
    jnikit::Class& cls = kit.DefineClass("test/FieldsProbe");
    for (const FieldSpec& f : kProbeFields) {
        // The default empty string equals no field name, so a probe made without the argument has
        // all the fields.
        if (without == f.name)
            continue;
        if (f.isStatic)
            cls.StaticField(f.name, f.signature);
        else
            cls.Field(f.name, f.signature);
    }
    // With -1 as the addend, each number field that starts at its type's minimum has to wrap to
    // the maximum.
    cls.SetStatic<jbyte>("ADDEND", -1);
    const jint ten = 10;
    // Starting at 10 gives 9 afterwards, which can't be confused with the -1 expected in the
    // instance arrays that start at 0.
    cls.statics["s_iarray"].obj = kit.NewArray('I', &ten, 1);
    cls.SetStatic<jboolean>("s_zt", JNI_TRUE);
    cls.SetStatic<jbyte>("s_b", SCHAR_MIN);
    cls.SetStatic<jshort>("s_s", SHRT_MIN);
    // A Windows long has 32 bits, so LONG_MIN is exactly the smallest jint.
    cls.SetStatic<jint>("s_i", LONG_MIN);
    cls.SetStatic<jlong>("s_j", LLONG_MIN);
    cls.SetStatic<jfloat>("s_f", 0.25f);
    cls.SetStatic<jdouble>("s_d", 100.0);

    Object* probe = kit.NewOf(cls);
    const jint zero = 0;
    const jbyte zeroByte = 0;
    // Both arrays need an element: the native adds to the first one and refuses an empty iarray,
    // as the last test shows.
    probe->SetObject("iarray", kit.NewArray('I', &zero, 1));
    probe->SetObject("barray", kit.NewArray('B', &zeroByte, 1));
    probe->Set<jboolean>("zt", JNI_TRUE);
    probe->Set<jfloat>("f", 1.5f);
    probe->Set<jdouble>("d", 2.5);
    return probe;
}

auto TestJavaClassFields() { return NATIVE(TestJavaClassFields, void, jobject); }

// Runs the native once on a complete probe and compares each field with its start value from
// MakeProbe. Fields that were not set there start at zero or false, so b, s, i and j end at -1.
TEST(TestJavaClassFields, AddsMinusOneInEachFieldsOwnType)
{
    Kit kit;
    Object* probe = MakeProbe(kit);
    kit.Call(TestJavaClassFields(), kit.Ref(probe));
    EXPECT_EQ(nullptr, kit.Pending()) << kit.PendingClass();

    EXPECT_EQ(std::vector<jint>{-1}, Kit::Ints(probe->GetObject("iarray")));
    EXPECT_EQ(std::vector<jbyte>{-1}, Kit::Bytes(probe->GetObject("barray"))) << "0 - 1 wraps to 0xFF";
    // Booleans are expected to flip: zf goes from false to true and zt from true to false.
    EXPECT_EQ(JNI_TRUE, probe->Get<jboolean>("zf"));
    EXPECT_EQ(JNI_FALSE, probe->Get<jboolean>("zt"));
    EXPECT_EQ(-1, probe->Get<jbyte>("b"));
    EXPECT_EQ(-1, probe->Get<jshort>("s"));
    EXPECT_EQ(-1, probe->Get<jint>("i"));
    EXPECT_EQ(-1, probe->Get<jlong>("j"));
    EXPECT_FLOAT_EQ(0.5f, probe->Get<jfloat>("f"));
    EXPECT_DOUBLE_EQ(1.5, probe->Get<jdouble>("d"));

    const jnikit::Class& cls = *probe->cls;
    EXPECT_EQ(std::vector<jint>{9}, Kit::Ints(cls.GetStaticObject("s_iarray")));
    EXPECT_EQ(JNI_TRUE, cls.GetStatic<jboolean>("s_zf"));
    EXPECT_EQ(JNI_FALSE, cls.GetStatic<jboolean>("s_zt"));
    // -128 plus -1 is -129, which doesn't fit in eight bits and becomes 127. The short, int and
    // long below wrap in the same way, for example -32768 to 32767.
    EXPECT_EQ(SCHAR_MAX, cls.GetStatic<jbyte>("s_b")) << "Java arithmetic wraps around";
    EXPECT_EQ(SHRT_MAX, cls.GetStatic<jshort>("s_s"));
    EXPECT_EQ(LONG_MAX, cls.GetStatic<jint>("s_i"));
    EXPECT_EQ(LLONG_MAX, cls.GetStatic<jlong>("s_j"));
    EXPECT_FLOAT_EQ(-0.75f, cls.GetStatic<jfloat>("s_f"));
    EXPECT_DOUBLE_EQ(99.0, cls.GetStatic<jdouble>("s_d"));
    // Release mode 0 copies the elements back and frees the buffer, while JNI_ABORT would drop the
    // changes. The three entries stand for iarray, barray and s_iarray.
    EXPECT_EQ((std::vector<jint>{0, 0, 0}), kit.ReleaseModes()) << "the arrays are released with copy-back";
}

// Each case leaves out one field, and the two flags tell how far the native came before it
// stopped. Without ADDEND nothing has changed; without zt the array before it has; without
// s_iarray the instance fields are done but s_zf is untouched; without s_d, the last one, s_zf has
// already flipped. The cases therefore depend on the order of kProbeFields.
TEST(TestJavaClassFields, MissingFieldStopsWithNoSuchFieldErrorAndKeepsEarlierChanges)
{
    struct Case {
        const char* missing;
        bool iarrayChanged;
        bool staticsChanged;
    };
    for (const Case& c : {Case{"ADDEND", false, false}, Case{"zt", true, false}, Case{"barray", true, false},
                          Case{"s_iarray", true, false}, Case{"s_d", true, true}}) {
        Kit kit;
        Object* probe = MakeProbe(kit, c.missing);
        kit.Call(TestJavaClassFields(), kit.Ref(probe));
        EXPECT_EQ("java/lang/NoSuchFieldError", kit.PendingClass()) << c.missing;
        // Widening character by character is enough because the field names are plain ASCII.
        EXPECT_EQ(std::wstring(c.missing, c.missing + strlen(c.missing)), kit.PendingMessage());
        EXPECT_EQ(c.iarrayChanged ? -1 : 0, Kit::Ints(probe->GetObject("iarray"))[0]) << c.missing;
        EXPECT_EQ(c.staticsChanged ? JNI_TRUE : JNI_FALSE, probe->cls->GetStatic<jboolean>("s_zf")) << c.missing;
    }
}

TEST(TestJavaClassFields, NullProbeOrArrayRaisesIllegalArgument)
{
    Kit kit;
    kit.Call(TestJavaClassFields(), jobject(nullptr));
    EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
    EXPECT_EQ(L"'probe' can't be null", kit.PendingMessage());

    // The exception of the first call would otherwise still be pending during the second one.
    kit.ClearPending();
    Object* probe = MakeProbe(kit);
    // A zero-length array takes the same path as a null one, and one message covers both.
    probe->SetObject("iarray", kit.NewArray('I', nullptr, 0));
    kit.Call(TestJavaClassFields(), kit.Ref(probe));
    EXPECT_EQ("java/lang/IllegalArgumentException", kit.PendingClass());
    EXPECT_EQ(L"'iarray' can't be null or empty", kit.PendingMessage());
}

}  // namespace
