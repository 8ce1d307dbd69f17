// Building Python types from COM type information, and the cache of them.
#include <gtest/gtest.h>

#include "automation.h"
#include "automation/descriptors.h"
#include "automation/dispatch_object.h"
#include "convert/variant_to_python.h"
#include "errors/exception.h"
#include "platform/automation.h"

using namespace quillmere;
using automation::Interface;
using automation::Member;

namespace {

// Every test builds interfaces of its own: the cache lives as long as the process.
GUID UniqueIid() {
    // Only the first field changes, and it is incremented before use, so the first identifier
    // starts with 0x51000001. A repeated one could pick up a type that another test had put in the
    // cache.
    static std::uint32_t next = 0x51000000;
    return GUID{++next, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// The type info is the only type of a library made for it, so `library` gives the first part of
// the Python type's name and the interface the second.
InterfacePtr<automation::DispatchObject> MakeObject(std::u16string_view library, Interface type) {
    return automation::DispatchObject::Create(automation::MakeTypeInfo(library, std::move(type)));
}

PyObjectRef Convert(IDispatch* object) {
    // The VARIANT only borrows the object: it takes no reference and is never cleared, so the
    // caller must keep the object alive during the call.
    VARIANT value;
    value.vt = VT_DISPATCH;
    value.pdispVal = object;
    return ToPython(&value);
}

// The member dictionary's entry for `name`.
PyObject* Entry(PyObject* object, const char* name) { return PyDict_GetItemString(Py_TYPE(object)->tp_dict, name); }

// The entry is borrowed from the type's dictionary and must not be released. EXPECT records a
// failure and goes on, so a missing entry comes back as null for the caller to test.
DispatchProperty* PropertyOf(PyObject* object, const char* name) {
    PyObject* entry = Entry(object, name);
    EXPECT_TRUE(entry && Py_TYPE(entry) == GetDispatchPropertyType()) << name;
    return reinterpret_cast<DispatchProperty*>(entry);
}

std::string Attribute(PyObject* object, const char* name) {
    PyObjectRef value(PyObject_GetAttrString(object, name));
    return value && PyUnicode_Check(value.get()) ? PyUnicode_AsUTF8(value.get()) : "<none>";
}

// Two objects share one type info, and a third has another interface of the same library. The
// first two must get the same Python type, the third a different type in the same module.
TEST(DispatchType, OneTypePerInterfaceNamedAfterLibraryAndType) {
    const Interface sheet{UniqueIid(), u"Sheet", {{u"Name", 1, INVOKE_PROPERTYGET}}};
    InterfacePtr<ITypeLib> library = automation::MakeTypeLib(
        u"Book", {sheet, Interface{UniqueIid(), u"Chart", {{u"Title", 1, INVOKE_PROPERTYGET}}}});
    InterfacePtr<ITypeInfo> sheetInfo, chartInfo;
    ASSERT_EQ(library->GetTypeInfo(0, sheetInfo.put()), S_OK);
    ASSERT_EQ(library->GetTypeInfo(1, chartInfo.put()), S_OK);
    auto first = automation::DispatchObject::Create(sheetInfo);
    auto second = automation::DispatchObject::Create(sheetInfo);
    auto chart = automation::DispatchObject::Create(chartInfo);

    PyObjectRef a = Convert(first.get());
    const ULONG descriptionsRead = automation::FuncDescCalls(sheetInfo.get());
    // Sheet has a single function, so building its type takes exactly one GetFuncDesc call.
    EXPECT_EQ(descriptionsRead, 1u);
    PyObjectRef b = Convert(second.get());
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(Py_TYPE(a.get()), Py_TYPE(b.get()));
    // The counter has not moved since the first conversion, which shows that the second object's
    // type was taken from the cache and not built again.
    EXPECT_EQ(automation::FuncDescCalls(sheetInfo.get()), descriptionsRead);

    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(a.get()));
    EXPECT_EQ(Attribute(type, "__name__"), "Sheet");
    EXPECT_EQ(Attribute(type, "__module__"), "Book");
    EXPECT_EQ(Attribute(type, "__doc__"), "Book.Sheet");
    PyObjectRef c = Convert(chart.get());
    EXPECT_EQ(Attribute(reinterpret_cast<PyObject*>(Py_TYPE(c.get())), "__module__"), "Book");
    EXPECT_NE(Py_TYPE(c.get()), Py_TYPE(a.get()));
}

// A get and a put of one name must end up in a single record, whichever row comes first. The 1 in
// the put rows is the parameter for the new value, which must not make the property count as one
// with parameters.
TEST(DispatchType, PropertyRecordsMergeGetAndPutInAnyOrder) {
    const Interface type{UniqueIid(),
                         u"Props",
                         {
                             {u"ReadWrite", 1, INVOKE_PROPERTYGET},
                             {u"ReadWrite", 1, INVOKE_PROPERTYPUT, 1},
                             {u"PutFirst", 2, INVOKE_PROPERTYPUT, 1},
                             {u"PutFirst", 2, INVOKE_PROPERTYGET},
                             {u"WriteOnly", 3, INVOKE_PROPERTYPUT, 1},
                             {u"ByRef", 4, INVOKE_PROPERTYPUTREF, 1},
                             {u"Required", 5, INVOKE_PROPERTYGET, 1},
                             {u"OptionalOnly", 6, INVOKE_PROPERTYGET, 2, 2},
                             {u"VarArgs", 7, INVOKE_PROPERTYGET, 0, -1},
                         }};
    auto object = MakeObject(u"Lib", type);
    PyObjectRef python = Convert(object.get());
    // An accessor the table does not have is expected as -1. hasParameters follows the get row:
    // required, optional and variable arguments each set it, even VarArgs with its parameter count
    // of 0.
    struct Expected {
        const char* name;
        DISPID get, put, putRef;
        bool hasParameters;
    };
    const Expected expected[] = {
        {"ReadWrite", 1, 1, -1, false}, {"PutFirst", 2, 2, -1, false},   {"WriteOnly", -1, 3, -1, false},
        {"ByRef", -1, -1, 4, false},    {"Required", 5, -1, -1, true},   {"OptionalOnly", 6, -1, -1, true},
        {"VarArgs", 7, -1, -1, true},
    };
    for (const Expected& e : expected) {
        // Names the row in any failure message, since all rows run through the same lines.
        SCOPED_TRACE(e.name);
        DispatchProperty* property = PropertyOf(python.get(), e.name);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->getId, e.get);
        EXPECT_EQ(property->putId, e.put);
        EXPECT_EQ(property->putRefId, e.putRef);
        EXPECT_EQ(property->hasParameters, e.hasParameters);
        // The record must refer to the very type whose dictionary holds it.
        EXPECT_EQ(property->owner, Py_TYPE(python.get()));
    }
}

// Only property rows merge with each other. Between a method and a property, or between two
// methods, the later row replaces the earlier one, so the ids tell which row survived.
TEST(DispatchType, TheLaterEntryOfANameWins) {
    const Interface type{UniqueIid(),
                         u"Clash",
                         {
                             {u"MethodThenGet", 1, INVOKE_FUNC},
                             {u"MethodThenGet", 2, INVOKE_PROPERTYGET},
                             {u"GetThenMethod", 3, INVOKE_PROPERTYGET},
                             {u"GetThenMethod", 4, INVOKE_FUNC},
                             {u"Twice", 5, INVOKE_FUNC},
                             {u"Twice", 6, INVOKE_FUNC},
                         }};
    auto object = MakeObject(u"Lib", type);
    PyObjectRef python = Convert(object.get());
    EXPECT_EQ(PropertyOf(python.get(), "MethodThenGet")->getId, 2);
    PyObject* method = Entry(python.get(), "GetThenMethod");
    // An ASSERT, because the cast below would read the wrong structure if the entry were still a
    // property.
    ASSERT_EQ(Py_TYPE(method), GetUnboundDispatchMethodType());
    EXPECT_EQ(reinterpret_cast<UnboundDispatchMethod*>(method)->memberId, 4);
    EXPECT_EQ(reinterpret_cast<UnboundDispatchMethod*>(Entry(python.get(), "Twice"))->memberId, 6);
}

// What a conversion of `object` raises; "" when it converts.
std::string Failure(IDispatch* object) {
    // Only the project's own Exception is turned into text; any other exception passes through and
    // fails the test that called.
    try {
        Convert(object);
        return "";
    } catch (const Exception& failure) {
        return failure.message;
    }
}

TEST(DispatchType, ObjectsWithoutTypeInformationAreLateBoundAndNothingIsCached) {
    const Interface type{UniqueIid(), u"Shy", {{u"Name", 1, INVOKE_PROPERTYGET}}};
    InterfacePtr<ITypeInfo> info = automation::MakeTypeInfo(u"Lib", type);
    auto shy = automation::DispatchObject::Create(info);
    // From here on the object refuses to give its type information, until the status is set back
    // to S_OK.
    shy->FailGetTypeInfo(E_NOTIMPL);
    {
        // The block ends the Python object's life before the references are counted; the 1
        // expected afterwards is the one `shy` holds.
        PyObjectRef late = Convert(shy.get());
        EXPECT_STREQ(Py_TYPE(late.get())->tp_name, "Late-bound IDispatch object");
    }
    EXPECT_EQ(shy->References(), 1u);
    // Once it answers, it has its type.
    shy->FailGetTypeInfo(S_OK);
    // Had the late-bound outcome been remembered for this object, the second conversion would
    // repeat it instead of giving Lib.Shy.
    PyObjectRef typed = Convert(shy.get());
    EXPECT_STREQ(Py_TYPE(typed.get())->tp_name, "Lib.Shy");
}

TEST(DispatchType, AnUnknownInvokeKindIsNotImplemented) {
    // The kit only makes the four kinds; a table entry of another kind is what
    // a foreign type library could hold.
    Interface type{UniqueIid(), u"Odd", {{u"Strange", 1, static_cast<INVOKEKIND>(16)}}};
    InterfacePtr<ITypeInfo> info;
    // The four invoke kinds are 1, 2, 4 and 8, so 16 is none of them. Check looks at the kind only
    // for variables and lets this row through; the handler covers a kit that refuses it.
    try {
        info = automation::MakeTypeInfo(u"Lib", type);
    } catch (const _com_error&) {
        GTEST_SKIP() << "the kit refuses invoke kinds outside the four";
    }
    auto object = automation::DispatchObject::Create(info);
    // The failure has to come from the conversion, since making the object does not yet read the
    // function descriptions.
    EXPECT_EQ(Failure(object.get()), "Not implemented.");
    // Nothing was cached: the next try builds again, and fails again.
    EXPECT_EQ(Failure(object.get()), "Not implemented.");
}

}  // namespace

namespace {

// A row without a name must not make the conversion fail or stop it early: the row after it still
// gets its entry.
TEST(DispatchType, AFunctionWithoutANameIsSkipped) {
    const Interface type{UniqueIid(), u"Partly", {{u"", 1, INVOKE_FUNC}, {u"Named", 2, INVOKE_FUNC}}};
    auto object = MakeObject(u"Lib", type);
    PyObjectRef python = Convert(object.get());
    EXPECT_NE(Entry(python.get(), "Named"), nullptr);
    EXPECT_EQ(Entry(python.get(), ""), nullptr);
}

// Deriving from a generated type is possible in Python, but calling the subclass must raise
// TypeError, because there would be no COM object behind the instance.
TEST(DispatchType, PythonSubclassesCannotMakeObjectsWithoutACOMObject) {
    auto object = MakeObject(u"Lib", Interface{UniqueIid(), u"Base", {{u"Name", 1, INVOKE_PROPERTYGET}}});
    PyObjectRef python = Convert(object.get());
    PyObjectRef globals(PyDict_New());
    // The class statement needs __build_class__ from the builtins. The dictionary takes its own
    // references, so the borrowed pointers passed here and below need no release.
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals.get(), "Base", reinterpret_cast<PyObject*>(Py_TYPE(python.get())));
    // Py_file_input runs the text as a sequence of statements. The result is null if one of them
    // raises, which is what the test expects of the call to Derived.
    PyObjectRef result(PyRun_String("class Derived(Base): pass\nDerived()\n", Py_file_input, globals.get(),
                                    globals.get()));
    EXPECT_FALSE(result);
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
    // The expected exception is still pending in the interpreter and would otherwise disturb the
    // tests that run after this one.
    PyErr_Clear();
}

}  // namespace
