// The wrapper's IUnknown contract.
#include "convert/ipyobject.h"

#include <gtest/gtest.h>

using namespace quillmere;

namespace {

TEST(IPyObject, AnswersOnlyIUnknownAndItsOwnIdentifier) {
    PyObjectRef object(PyList_New(0));
    // The wrapper takes over a reference instead of adding one, so the test makes an extra one to
    // hand it; without this the last Release would drop the reference `object` still owns.
    Py_INCREF(object.get());
    IPyObject* wrapper = new IPyObject(object.get());

    EXPECT_EQ(wrapper->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    // Starts non-null, so the null check below proves that a refused query clears the pointer.
    void* answer = reinterpret_cast<void*>(1);
    EXPECT_EQ(wrapper->QueryInterface(IID_IDispatch, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);

    void* asUnknown = nullptr;
    void* asWrapper = nullptr;
    EXPECT_EQ(wrapper->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
    EXPECT_EQ(wrapper->QueryInterface(IID_IPyObject, &asWrapper), S_OK);
    EXPECT_EQ(asUnknown, asWrapper);
    EXPECT_EQ(asUnknown, static_cast<IUnknown*>(wrapper));
    // Construction counts one and the two granted queries one each, three in all; the two refused
    // queries added none.
    EXPECT_EQ(wrapper->Release(), 2u);
    EXPECT_EQ(wrapper->Release(), 1u);
    EXPECT_EQ(wrapper->Release(), 0u);
}

TEST(IPyObject, LastReleaseGivesBackThePythonReference) {
    PyObjectRef object(PyList_New(0));
    const Py_ssize_t before = Py_REFCNT(object.get());
    const long liveBefore = IPyObject::LiveCount();
    Py_INCREF(object.get());
    IPyObject* wrapper = new IPyObject(object.get());
    EXPECT_EQ(IPyObject::LiveCount(), liveBefore + 1);
    EXPECT_EQ(wrapper->AddRef(), 2u);
    EXPECT_EQ(wrapper->Release(), 1u);
    // However many COM references the wrapper has, it holds a single Python reference, given back
    // at count zero.
    EXPECT_EQ(Py_REFCNT(object.get()), before + 1);
    EXPECT_EQ(IPyObject::LiveCount(), liveBefore + 1);
    EXPECT_EQ(wrapper->Release(), 0u);
    EXPECT_EQ(Py_REFCNT(object.get()), before);
    EXPECT_EQ(IPyObject::LiveCount(), liveBefore);
}

}  // namespace
