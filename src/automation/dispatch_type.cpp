#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "automation/descriptors.h"
#include "automation/dispatch_object.h"
#include "automation/invocation.h"
#include "automation/names.h"
#include "automation/object_slots.h"
#include "automation/type_description.h"
#include "errors/exception.h"
#include "errors/interpreter_lock.h"
#include "errors/slot_guard.h"
#include "errors/text.h"
#include "platform/comsupport.h"
#include "platform/foreign_calls.h"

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

DispatchObject* AsObject(PyObject* self) { return reinterpret_cast<DispatchObject*>(self); }

void DispatchObjectDealloc(PyObject* self) {
    ReleaseHostObject(AsObject(self)->dispatch, AsObject(self)->owner);
    Py_TYPE(self)->tp_free(self);
}

// The object's type information, released without the lock however the
// build ends: a Release is a call to the host.
struct HostTypeInfo {
    InterfacePtr<ITypeInfo> info;
    std::string key;
    HostTypeInfo() = default;
    HostTypeInfo(const HostTypeInfo&) = delete;
    HostTypeInfo& operator=(const HostTypeInfo&) = delete;
    ~HostTypeInfo() {
        if (!info) return;
        const LockGivenUp unlocked;
        info.reset();
    }
};

// Whether the type information is the vtable view of a dual interface,
// whose dispatch view (the members its Invoke serves) is the one to read.
bool IsDualInterface(const TYPEATTR& attributes) {
    return attributes.typekind == TKIND_INTERFACE && (attributes.wTypeFlags & TYPEFLAG_FDUAL);
}

// Which interface the object implements, by its identifier's text (empty
// for one without). False for an object that describes no type: it is
// late-bound. Lock given up.
bool ReadInterface(IDispatch* dispatch, HostTypeInfo& type) {
    if (FAILED(foreign::GetTypeInfo(dispatch, 0, 0, type.info.put())) || !type.info) return false;
    TypeInfoRecord<TYPEATTR, FreeTypeAttr> attributes{type.info.get()};
    if (FAILED(foreign::GetTypeAttr(type.info.get(), &attributes.record)) || !attributes.record) return false;
    if (IsDualInterface(*attributes.record)) {
        HREFTYPE reference = 0;
        InterfacePtr<ITypeInfo> dispatchView;
        if (SUCCEEDED(foreign::GetRefTypeOfImplType(type.info.get(), static_cast<UINT>(-1), &reference)) &&
            SUCCEEDED(foreign::GetRefTypeInfo(type.info.get(), reference, dispatchView.put())) && dispatchView) {
            TYPEATTR* viewAttributes = nullptr;
            if (SUCCEEDED(foreign::GetTypeAttr(dispatchView.get(), &viewAttributes)) && viewAttributes) {
                foreign::ReleaseTypeAttr(type.info.get(), attributes.record);
                type.info = std::move(dispatchView);
                attributes.info = type.info.get();
                attributes.record = viewAttributes;
            }
        }
    }
    // An interface without an identifier is known by its type information: no key.
    // A copy: the system's UuidToStringA takes a pointer that is not const.
    if (GUID guid = attributes.record->guid; !IsEqualGUID(guid, IID_NULL)) {
        RPC_CSTR text = nullptr;
        // Some of the system's headers declare the identifier non-const; it is only read.
        if (UuidToStringA(const_cast<GUID*>(&guid), &text) != RPC_S_OK) throw std::bad_alloc();
        type.key = reinterpret_cast<const char*>(text);
        RpcStringFreeA(&text);
    }
    return true;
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

// Signatures that descriptors point to, kept as long as the types.
std::vector<std::shared_ptr<MemberSignature>>& keptSignatures = *new std::vector<std::shared_ptr<MemberSignature>>;

void AddMember(PyObject* members, PyTypeObject* owner, const MemberDescription& member, TypeMembers& known) {
    MemberSignature* signature = member.signature.get();
    switch (member.kind) {
        case INVOKE_FUNC: {
            PyObjectRef method(Check(NewUnboundDispatchMethod(owner, member.id, signature)));
            Check(PyDict_SetItemString(members, member.name.c_str(), method.get()));
            break;
        }
        case INVOKE_PROPERTYGET: {
            DispatchProperty* property = PropertyEntry(members, owner, member.name);
            property->getId = member.id;
            property->hasParameters = member.hasParameters;
            property->signature = signature;
            break;
        }
        default: {
            DispatchProperty* property = PropertyEntry(members, owner, member.name);
            (member.kind == INVOKE_PROPERTYPUT ? property->putId : property->putRefId) = member.id;
            // A put-only property with indices is read as a bound property, to be assigned through.
            if (property->getId == DISPID_UNKNOWN) property->hasParameters = member.hasParameters;
            if (!property->signature) property->signature = signature;
            break;
        }
    }
    if (member.id == DISPID_VALUE && (!known.defaultMember || member.kind != INVOKE_PROPERTYPUT))
        known.defaultMember = signature;
    const std::string folded = FoldedName(member.name);
    if (!known.spelled.count(folded)) known.spelled.emplace(folded, PyObjectRef(Check(PyUnicode_FromString(member.name.c_str()))));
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
    type.tp_call = DefaultMemberCall;
    type.tp_getattro = HostGetAttr;
    type.tp_setattro = HostSetAttr;

    // Declared after `built`: on a failure the members go first, and with
    // them every reference they hold on the type.
    PyObjectRef members(Check(PyDict_New()));
    auto known = std::make_unique<TypeMembers>();
    for (const MemberDescription& member : description.members) AddMember(members.get(), &type, member, *known);
    for (const std::string& name : description.hidden)
        if (!known->spelled.count(FoldedName(name))) known->hidden.insert(FoldedName(name));
    type.tp_dict = members.release();
    if (PyType_Ready(&type) < 0) {
        // The interpreter may already know the half-readied type: it is left
        // alive rather than freed under it.
        built.release();
        throw PythonException();
    }
    built.release();
    for (MemberDescription& member : description.members) keptSignatures.push_back(std::move(member.signature));
    RegisterTypeMembers(&type, known.release());
    return &type;
}

}  // namespace

PyObject* DispatchToPython(IDispatch* dispatch) {
    HostTypeInfo info;
    bool described;
    {
        const LockGivenUp unlocked;
        described = ReadInterface(dispatch, info);
    }
    if (!described) return LateBoundToPython(dispatch);
    const bool anonymous = info.key.empty();
    PyTypeObject* type = anonymous ? Find(dispatchTypeCache.byTypeInfo, info.info.get())
                                   : Find(dispatchTypeCache.byInterface, info.key);
    if (!type) {
        TypeDescription description;
        {
            const LockGivenUp unlocked;
            description = ReadDescription(info.info.get());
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
        if (type->tp_dealloc == DispatchObjectDealloc || IsLateBoundType(type))
            return reinterpret_cast<DispatchObject*>(object);
    return nullptr;
}

}  // namespace quillmere
