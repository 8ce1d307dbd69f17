#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation/descriptors.h"
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "automation/object_slots.h"
#include "errors/exception.h"
#include "errors/interpreter_lock.h"
#include "errors/slot_guard.h"
#include "errors/text.h"
#include "platform/comsupport.h"

namespace quillmere {

namespace {

// A built type with what it owns. Never freed once readied.
struct BuiltType {
    PyTypeObject type;
    PyMappingMethods mapping;
    PyNumberMethods number;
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

DispatchObject* AsObject(PyObject* self) { return reinterpret_cast<DispatchObject*>(self); }

void DispatchObjectDealloc(PyObject* self) {
    ReleaseHostObject(AsObject(self)->dispatch, AsObject(self)->owner);
    Py_TYPE(self)->tp_free(self);
}

// obj[key]: the default member, read with the key's items as arguments. Its
// failures carry the object's own description.
PyObject* DefaultMemberRead(PyObject* self, PyObject* key) {
    if (!OnOwnerThread(AsObject(self)->owner, kHostObject)) return nullptr;
    return GuardSlot<PyObject*>(nullptr, [&]() -> PyObject* {
        const std::vector<PyObject*> indices = KeyArguments(key, false);
        Invocation call(indices.size());
        call.SetInOrder(indices.size() - 1, indices);
        if (FAILED(call.Invoke(AsObject(self)->dispatch, DISPID_VALUE,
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
    if (!OnOwnerThread(AsObject(self)->owner, kHostObject)) return -1;
    return GuardSlot(-1, [&] {
        const std::vector<PyObject*> indices = KeyArguments(key, false);
        const size_t count = indices.size() + 1;
        Invocation call(count);
        call.SetArgument(0, value);
        call.SetInOrder(count - 1, indices);
        if (FAILED(call.Invoke(AsObject(self)->dispatch, DISPID_VALUE,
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
void FreeFuncDesc(ITypeInfo* info, FUNCDESC* desc) { foreign::ReleaseFuncDesc(info, desc); }
void FreeTypeAttr(ITypeInfo* info, TYPEATTR* attr) { foreign::ReleaseTypeAttr(info, attr); }

// What the host's type information says of one interface. It is all read
// first, with the lock given up, and the Python type is then built from it.
struct MemberDescription {
    std::string name;
    INVOKEKIND kind;
    DISPID id;
    bool hasParameters;
};

struct TypeDescription {
    std::string name;
    std::vector<MemberDescription> members;
};

// The object's type information, released without the lock however the
// build ends: a Release is a call to the host.
struct HostTypeInfo {
    InterfacePtr<ITypeInfo> info;
    std::string key;
    UINT functions = 0;
    HostTypeInfo() = default;
    HostTypeInfo(const HostTypeInfo&) = delete;
    HostTypeInfo& operator=(const HostTypeInfo&) = delete;
    ~HostTypeInfo() {
        if (!info) return;
        const LockGivenUp unlocked;
        info.reset();
    }
};

// Which interface the object implements, by its identifier's text (empty
// for one without). Lock given up.
void ReadInterface(IDispatch* dispatch, HostTypeInfo& type) {
    ThrowIfFailedCom(foreign::GetTypeInfo(dispatch, 0, 0, type.info.put()));
    if (!type.info) throw ComException(E_POINTER);
    TypeInfoRecord<TYPEATTR, FreeTypeAttr> attributes{type.info.get()};
    ThrowIfFailedCom(foreign::GetTypeAttr(type.info.get(), &attributes.record));
    // An interface without an identifier is known by its type information: no key.
    // A copy: the system's UuidToStringA takes a pointer that is not const.
    if (GUID guid = attributes.record->guid; !IsEqualGUID(guid, IID_NULL)) {
        RPC_CSTR text = nullptr;
        // Some of the system's headers declare the identifier non-const; it is only read.
        if (UuidToStringA(const_cast<GUID*>(&guid), &text) != RPC_S_OK) throw std::bad_alloc();
        type.key = reinterpret_cast<const char*>(text);
        RpcStringFreeA(&text);
    }
    type.functions = attributes.record->cFuncs;
}

std::string DocumentedName(HRESULT hr, BstrHolder& name) {
    ThrowIfFailedCom(hr);
    return ToUtf8(name.get());
}

// The type's name and members. Lock given up.
TypeDescription ReadDescription(ITypeInfo* info, UINT functions) {
    TypeDescription description;
    InterfacePtr<ITypeLib> library;
    ThrowIfFailedCom(foreign::GetContainingTypeLib(info, library.put(), nullptr));
    BstrHolder libraryName, typeName;
    description.name = DocumentedName(
        foreign::GetDocumentation(library.get(), MEMBERID_NIL, libraryName.put(), nullptr, nullptr, nullptr),
        libraryName);
    description.name += '.';
    description.name += DocumentedName(
        foreign::GetDocumentation(info, MEMBERID_NIL, typeName.put(), nullptr, nullptr, nullptr), typeName);
    for (UINT index = 0; index < functions; ++index) {
        TypeInfoRecord<FUNCDESC, FreeFuncDesc> function{info};
        ThrowIfFailedCom(foreign::GetFuncDesc(info, index, &function.record));
        BstrHolder rawName;
        UINT names = 0;
        ThrowIfFailedCom(foreign::GetNames(info, function.record->memid, rawName.put(), 1, &names));
        // A member without a name cannot be an attribute.
        if (names == 0 || SysStringLen(rawName.get()) == 0) continue;
        const FUNCDESC& desc = *function.record;
        switch (desc.invkind) {
            case INVOKE_FUNC:
            case INVOKE_PROPERTYGET:
            case INVOKE_PROPERTYPUT:
            case INVOKE_PROPERTYPUTREF:
                break;
            default:
                throw Exception("Not implemented.");
        }
        description.members.push_back(
            {ToUtf8(rawName.get()), desc.invkind, desc.memid, desc.cParams > desc.cParamsOpt});
    }
    return description;
}

// The name's entry as a property to update: an existing property, or a new one
// in place of whatever was there.
DispatchProperty* PropertyEntry(PyObject* members, PyTypeObject* owner, const std::string& name) {
    PyObject* entry = PyDict_GetItemString(members, name.c_str());
    if (entry && Py_TYPE(entry) == GetDispatchPropertyType()) return reinterpret_cast<DispatchProperty*>(entry);
    PyObjectRef property(Check(NewDispatchProperty(owner, name.c_str())));
    Check(PyDict_SetItemString(members, name.c_str(), property.get()));
    return reinterpret_cast<DispatchProperty*>(property.get());
}

void AddMember(PyObject* members, PyTypeObject* owner, const MemberDescription& member) {
    switch (member.kind) {
        case INVOKE_FUNC: {
            PyObjectRef method(Check(NewUnboundDispatchMethod(owner, member.id)));
            Check(PyDict_SetItemString(members, member.name.c_str(), method.get()));
            break;
        }
        case INVOKE_PROPERTYGET: {
            DispatchProperty* property = PropertyEntry(members, owner, member.name);
            property->getId = member.id;
            property->hasParameters = member.hasParameters;
            break;
        }
        case INVOKE_PROPERTYPUT:
            PropertyEntry(members, owner, member.name)->putId = member.id;
            break;
        default:
            PropertyEntry(members, owner, member.name)->putRefId = member.id;
            break;
    }
}

// Builds and readies the Python type of the interface described.
PyTypeObject* BuildDispatchType(TypeDescription description) {
    auto built = std::make_unique<BuiltType>();
    built->name = std::move(description.name);
    PyTypeObject& type = built->type;
    Py_SET_REFCNT(&type, 1);  // the cache's, never given back
    Py_SET_TYPE(&type, &PyType_Type);
    type.tp_name = built->name.c_str();
    type.tp_doc = built->name.c_str();
    type.tp_basicsize = sizeof(DispatchObject);
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_dealloc = DispatchObjectDealloc;
    SetCollectionSlots(type, built->number, built->mapping);
    SetIdentitySlots(type);
    built->mapping.mp_subscript = DefaultMemberRead;
    built->mapping.mp_ass_subscript = DefaultMemberAssign;
    type.tp_as_mapping = &built->mapping;

    // Declared after `built`: on a failure the members go first, and with
    // them every reference they hold on the type.
    PyObjectRef members(Check(PyDict_New()));
    for (const MemberDescription& member : description.members) AddMember(members.get(), &type, member);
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

}  // namespace

PyObject* DispatchToPython(IDispatch* dispatch) {
    HostTypeInfo info;
    {
        const LockGivenUp unlocked;
        ReadInterface(dispatch, info);
    }
    const bool anonymous = info.key.empty();
    PyTypeObject* type = anonymous ? Find(dispatchTypeCache.byTypeInfo, info.info.get())
                                   : Find(dispatchTypeCache.byInterface, info.key);
    if (!type) {
        TypeDescription description;
        {
            const LockGivenUp unlocked;
            description = ReadDescription(info.info.get(), info.functions);
        }
        // Reading called the host, with the lock given up: another thread, or
        // the host itself, may have built this very interface's type
        // meanwhile. The cache is looked up afresh, and a type that came first
        // is the one kept (a readied type is never freed, so ours is left unused).
        PyTypeObject* built = BuildDispatchType(std::move(description));
        if (anonymous) {
            const auto [entry, added] = dispatchTypeCache.byTypeInfo.emplace(info.info.get(), built);
            if (added) foreign::AddRef(info.info.get());
            type = entry->second;
        } else {
            type = dispatchTypeCache.byInterface.emplace(info.key, built).first->second;
        }
    }
    DispatchObject* object = PyObject_New(DispatchObject, type);
    if (!object) return nullptr;
    object->dispatch = dispatch;
    object->owner = CallingThread();
    foreign::AddRef(dispatch);
    return reinterpret_cast<PyObject*>(object);
}

DispatchObject* AsDispatchObject(PyObject* object) {
    for (PyTypeObject* type = Py_TYPE(object); type; type = type->tp_base)
        if (type->tp_dealloc == DispatchObjectDealloc) return reinterpret_cast<DispatchObject*>(object);
    return nullptr;
}

}  // namespace quillmere
