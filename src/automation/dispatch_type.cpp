#include <memory>
#include <string>
#include <unordered_map>

#include "automation/descriptors.h"
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "errors/exception.h"
#include "errors/slot_guard.h"
#include "errors/text.h"
#include "platform/comsupport.h"

namespace quillmere {

namespace {

// A built type with what it owns. Never freed once readied.
struct BuiltType {
    PyTypeObject type;
    PyMappingMethods mapping;
    std::string name;
};

// The built types, kept for the life of the process; entries are only ever
// added. An interface is known by its identifier's text. One without an
// identifier (GUID_NULL, as type information made at run time often has) is
// known by its type information instead, of which the cache keeps a
// reference, so that its address can never come to name another's.
struct DispatchTypeCache {
    std::unordered_map<std::string, PyTypeObject*> byInterface;
    std::unordered_map<ITypeInfo*, PyTypeObject*> byTypeInfo;
};
// Never destroyed: at exit the host's type information must not be released
// (the host may be gone), and the types outlive every object of theirs.
DispatchTypeCache& dispatchTypeCache = *new DispatchTypeCache;

template <class Map, class Key>
PyTypeObject* Find(const Map& map, const Key& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second;
}

void ThrowIfFailedCom(HRESULT hr) {
    if (FAILED(hr)) throw ComException(hr);
}

void DispatchObjectDealloc(PyObject* self) {
    if (IDispatch* dispatch = reinterpret_cast<DispatchObject*>(self)->dispatch) dispatch->Release();
    Py_TYPE(self)->tp_free(self);
}

Py_ssize_t DispatchObjectLength(PyObject*) { return 0; }

// obj[key]: the default member, read with the key's items as arguments. Its
// failures carry the object's own description.
PyObject* DefaultMemberRead(PyObject* self, PyObject* key) {
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        const std::vector<PyObject*> indices = KeyArguments(key, false);
        Invocation call(indices.size());
        call.SetInOrder(indices.size() - 1, indices);
        if (FAILED(call.Invoke(reinterpret_cast<DispatchObject*>(self)->dispatch, DISPID_VALUE,
                               DISPATCH_PROPERTYGET))) {
            SetRuntimeError(call.Description());
            return nullptr;
        }
        return call.Result();
    });
}

// obj[key] = value: the indices in order, then the value as the named
// DISPID_PROPERTYPUT argument (rgvarg[0]).
int DefaultMemberAssign(PyObject* self, PyObject* key, PyObject* value) {
    return GuardSlot(-1, [&] {
        const std::vector<PyObject*> indices = KeyArguments(key, false);
        const size_t count = indices.size() + 1;
        Invocation call(count);
        call.SetArgument(0, value);
        call.SetInOrder(count - 1, indices);
        if (FAILED(call.Invoke(reinterpret_cast<DispatchObject*>(self)->dispatch, DISPID_VALUE,
                               DISPATCH_PROPERTYPUT, true))) {
            SetRuntimeError(call.Description());
            return -1;
        }
        return 0;
    });
}

template <class T, void (*Free)(ITypeInfo*, T*)>
struct TypeInfoRecord {
    ITypeInfo* info;
    T* record = nullptr;
    ~TypeInfoRecord() {
        if (record) Free(info, record);
    }
};
void FreeFuncDesc(ITypeInfo* info, FUNCDESC* desc) { info->ReleaseFuncDesc(desc); }
void FreeTypeAttr(ITypeInfo* info, TYPEATTR* attr) { info->ReleaseTypeAttr(attr); }

// The name's entry as a property to update: an existing property, or a new one
// in place of whatever was there.
DispatchProperty* PropertyEntry(PyObject* members, PyTypeObject* owner, const std::string& name) {
    PyObject* entry = PyDict_GetItemString(members, name.c_str());
    if (entry && Py_TYPE(entry) == GetDispatchPropertyType()) return reinterpret_cast<DispatchProperty*>(entry);
    PyObjectRef property(Check(NewDispatchProperty(owner, name.c_str())));
    Check(PyDict_SetItemString(members, name.c_str(), property.get()));
    return reinterpret_cast<DispatchProperty*>(property.get());
}

void AddMember(PyObject* members, PyTypeObject* owner, ITypeInfo* info, UINT index) {
    TypeInfoRecord<FUNCDESC, FreeFuncDesc> function{info};
    ThrowIfFailedCom(info->GetFuncDesc(index, &function.record));
    BstrHolder rawName;
    UINT names = 0;
    ThrowIfFailedCom(info->GetNames(function.record->memid, rawName.put(), 1, &names));
    // A member without a name cannot be an attribute.
    if (names == 0 || SysStringLen(rawName.get()) == 0) return;
    const std::string name = ToUtf8(rawName.get());
    const FUNCDESC& desc = *function.record;
    switch (desc.invkind) {
        case INVOKE_FUNC: {
            PyObjectRef method(Check(NewUnboundDispatchMethod(owner, desc.memid)));
            Check(PyDict_SetItemString(members, name.c_str(), method.get()));
            break;
        }
        case INVOKE_PROPERTYGET: {
            DispatchProperty* property = PropertyEntry(members, owner, name);
            property->getId = desc.memid;
            property->hasParameters = desc.cParams > desc.cParamsOpt;
            break;
        }
        case INVOKE_PROPERTYPUT:
            PropertyEntry(members, owner, name)->putId = desc.memid;
            break;
        case INVOKE_PROPERTYPUTREF:
            PropertyEntry(members, owner, name)->putRefId = desc.memid;
            break;
        default:
            throw Exception("Not implemented.");
    }
}

std::string DocumentedName(HRESULT hr, BstrHolder& name) {
    ThrowIfFailedCom(hr);
    return ToUtf8(name.get());
}

}  // namespace

PyTypeObject* BuildDispatchType(ITypeInfo* info, const TYPEATTR* attributes) {
    InterfacePtr<ITypeLib> library;
    ThrowIfFailedCom(info->GetContainingTypeLib(library.put(), nullptr));
    BstrHolder libraryName, typeName;
    std::string name = DocumentedName(
        library->GetDocumentation(MEMBERID_NIL, libraryName.put(), nullptr, nullptr, nullptr), libraryName);
    name += '.';
    name += DocumentedName(info->GetDocumentation(MEMBERID_NIL, typeName.put(), nullptr, nullptr, nullptr), typeName);

    auto built = std::make_unique<BuiltType>();
    built->name = std::move(name);
    PyTypeObject& type = built->type;
    Py_SET_REFCNT(&type, 1);  // the cache's, never given back
    Py_SET_TYPE(&type, &PyType_Type);
    type.tp_name = built->name.c_str();
    type.tp_doc = built->name.c_str();
    type.tp_basicsize = sizeof(DispatchObject);
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_dealloc = DispatchObjectDealloc;
    built->mapping.mp_length = DispatchObjectLength;
    built->mapping.mp_subscript = DefaultMemberRead;
    built->mapping.mp_ass_subscript = DefaultMemberAssign;
    type.tp_as_mapping = &built->mapping;

    // Declared after `built`: on a failure the members go first, and with
    // them every reference they hold on the type.
    PyObjectRef members(Check(PyDict_New()));
    for (UINT i = 0; i < attributes->cFuncs; ++i) AddMember(members.get(), &type, info, i);
    type.tp_dict = members.release();
    if (PyType_Ready(&type) < 0) {
        // The interpreter may already know the half-readied type: it is left
        // alive rather than freed under it.
        built.release();
        throw PythonException();
    }
    built.release();
    return &type;
}

PyObject* DispatchToPython(IDispatch* dispatch) {
    InterfacePtr<ITypeInfo> info;
    ThrowIfFailedCom(dispatch->GetTypeInfo(0, 0, info.put()));
    if (!info) throw ComException(E_POINTER);
    TypeInfoRecord<TYPEATTR, FreeTypeAttr> attributes{info.get()};
    ThrowIfFailedCom(info->GetTypeAttr(&attributes.record));
    GUID& guid = attributes.record->guid;
    const bool anonymous = IsEqualGUID(guid, IID_NULL);
    std::string key;
    if (!anonymous) {
        RPC_CSTR text = nullptr;
        if (UuidToStringA(&guid, &text) != RPC_S_OK) throw std::bad_alloc();
        key = reinterpret_cast<const char*>(text);
        RpcStringFreeA(&text);
    }
    PyTypeObject* type = anonymous ? Find(dispatchTypeCache.byTypeInfo, info.get())
                                   : Find(dispatchTypeCache.byInterface, key);
    if (!type) {
        // Building calls the host, which may convert an object of this very
        // interface meanwhile: the cache is looked up afresh once it is done,
        // and a type that came first is the one kept (a readied type is never
        // freed, so ours is left unused).
        PyTypeObject* built = BuildDispatchType(info.get(), attributes.record);
        if (anonymous) {
            const auto [entry, added] = dispatchTypeCache.byTypeInfo.emplace(info.get(), built);
            if (added) info->AddRef();
            type = entry->second;
        } else {
            type = dispatchTypeCache.byInterface.emplace(std::move(key), built).first->second;
        }
    }
    DispatchObject* object = PyObject_New(DispatchObject, type);
    if (!object) return nullptr;
    object->dispatch = dispatch;
    dispatch->AddRef();
    return reinterpret_cast<PyObject*>(object);
}

IDispatch* DispatchOf(PyObject* object) {
    for (PyTypeObject* type = Py_TYPE(object); type; type = type->tp_base)
        if (type->tp_dealloc == DispatchObjectDealloc) return reinterpret_cast<DispatchObject*>(object)->dispatch;
    return nullptr;
}

}  // namespace quillmere
