/*
 * Turns an input's bytes into the host's side of a fuzzed call, and shows afterwards whether the
 * call disturbed it. Doubles makes the COM objects and checks their references; HostValues fills
 * VARIANTs, BSTRs and arrays, some pointing at those objects, and keeps them until it is
 * destroyed; PythonText writes source text. Fingerprint renders a value as text to compare before
 * and after a call. HostValues must be destroyed before the balance of Doubles is checked, since
 * its values hold references. The order of Consume calls gives a saved input its meaning, so
 * moving one changes what old inputs do.
 */
#include "fuzz_support.h"

#include <cmath>
#include <cstring>
#include <set>

namespace fuzzing {

namespace {

using automation::InvokeCall;

// Handlers are registered by these ids, so they must differ. Being positive, they stay clear of
// DISPID_VALUE (0) and DISPID_NEWENUM (-4), which a sheet has as well. kOdd serves both the
// sheet's unnamed method and the second member of the odd type.
constexpr DISPID kName = 1, kCells = 2, kClear = 3, kAdd = 4, kBroken = 5, kChild = 6, kOdd = 7, kCount = 8;

const GUID kSheetIid = {0x5A1E0001, 0x0F22, 0x4A11, {0x9D, 0x1E, 0x51, 0x5A, 0x00, 0x00, 0x00, 0x01}};
const GUID kOddIid = {0x5A1E0002, 0x0F22, 0x4A11, {0x9D, 0x1E, 0x51, 0x5A, 0x00, 0x00, 0x00, 0x02}};

// Two interfaces: a sheet with properties (with and without parameters), a
// default member and methods; and one whose table holds a member kind no
// type can be built from, so that building its type fails every time.
InterfacePtr<ITypeInfo> SheetType(bool odd) {
    // Both types are built on the first call, whichever is asked for, and stay for the life of the
    // process, so the sheets of later inputs share them. A property that can be read and written
    // has two rows under one id.
    static InterfacePtr<ITypeInfo> sheet = automation::MakeTypeInfo(
        u"Fuzz", {kSheetIid,
                  u"Sheet",
                  {
                      {u"Name", kName, INVOKE_PROPERTYGET},
                      {u"Name", kName, INVOKE_PROPERTYPUT, 1},
                      {u"Cells", kCells, INVOKE_PROPERTYGET, 2, 1},
                      {u"Cells", kCells, INVOKE_PROPERTYPUT, 3, 1},
                      {u"Value", DISPID_VALUE, INVOKE_PROPERTYGET, 1},
                      {u"Value", DISPID_VALUE, INVOKE_PROPERTYPUT, 2},
                      {u"Clear", kClear, INVOKE_FUNC},
                      {u"Add", kAdd, INVOKE_FUNC, 2},
                      {u"Broken", kBroken, INVOKE_PROPERTYGET},
                      {u"Child", kChild, INVOKE_PROPERTYGET},
                      {u"", kOdd, INVOKE_FUNC},
                      {u"_NewEnum", DISPID_NEWENUM, INVOKE_PROPERTYGET},
                      {u"Count", kCount, INVOKE_PROPERTYGET},
                  }});
    // The kinds of INVOKEKIND are 1, 2, 4 and 8, so 16 is none of them. The Name member beside it
    // is an ordinary one.
    static InterfacePtr<ITypeInfo> oddType = automation::MakeTypeInfo(
        u"Fuzz", {kOddIid, u"Odd", {{u"Name", kName, INVOKE_PROPERTYGET}, {u"Odd", kOdd, static_cast<INVOKEKIND>(16)}}});
    return odd ? oddType : sheet;
}

// What the handlers of one sheet do, call by call, taken from the input.
struct Script {
    std::vector<uint8_t> steps;
    size_t next = 0;
    // The steps wrap around: {3, 5} gives 3, 5, 3, 5 and so on, and an empty script gives 0 each
    // time, so a sheet never runs out of answers however often it is called.
    uint8_t Step() { return steps.empty() ? 0 : steps[next++ % steps.size()]; }
};

// A sheet's elements, as its enumerator gives them: itself, a number, text
// with a lone surrogate, an array; an element enumerator that fails at a step.
HRESULT Enumeration(const InvokeCall& call, Script& script, IDispatch* self) {
    std::vector<automation::Variant> elements;
    VARIANT value;
    // At most seven elements, with one further step for the kind of each. The count runs down, so
    // number elements carry 3, 2, 1 when k starts at 3.
    for (uint8_t k = script.Step() % 8; k > 0; --k) {
        VariantInit(&value);
        switch (script.Step() % 4) {
            case 0:
                value.vt = VT_DISPATCH;
                value.pdispVal = self;
                break;
            case 1:
                value.vt = VT_I4;
                value.lVal = k;
                break;
            case 2:
                value.vt = VT_BSTR;
                value.bstrVal = SysAllocStringLen(u"a\xD800", 2);
                break;
            default:
                value.vt = VT_R8;
                value.dblVal = 0.5;
                break;
        }
        // Only the text is cleared after the push, because it alone was allocated here. The sheet
        // pointer is borrowed: clearing that value would release a reference nobody took.
        elements.push_back(automation::Variant(value));
        if (value.vt == VT_BSTR) VariantClear(&value);
    }
    InterfacePtr<automation::Enumerator> enumerator = automation::Enumerator::Create(std::move(elements));
    if (script.Step() % 4 == 0) enumerator->FailNextAt(script.Step() % 8, E_FAIL);
    // A caller that wants no result still gets S_OK, and the enumerator is freed when its
    // InterfacePtr goes out of scope.
    if (!call.result) return S_OK;
    call.result->vt = script.Step() % 8 == 0 ? VT_DISPATCH : VT_UNKNOWN;
    // release() hands the enumerator's own reference over to the result, so none is added here and
    // none is dropped on return.
    call.result->punkVal = static_cast<IEnumVARIANT*>(enumerator.release());
    return S_OK;
}

// One step modulo 12 picks the answer, so steps 1 and 13 give the same text. For DISPID_NEWENUM an
// extra step comes first: a multiple of 4 skips the enumerator, so a request for one can also meet
// a number, a text or an error. With an empty script each step is 0, and every call, _NewEnum
// included, returns its argument count.
HRESULT Answer(const InvokeCall& call, Script& script, IDispatch* self) {
    if (call.member == DISPID_NEWENUM && script.Step() % 4 != 0) return Enumeration(call, script, self);
    VARIANT value;
    VariantInit(&value);
    switch (script.Step() % 12) {
        case 0:
            return call.ReturnLong(static_cast<LONG>(call.ArgCount()));
        case 1:
            // The length is given because the text holds a NUL: without it the string would end
            // after the first letter.
            return call.ReturnText(std::u16string(u"a\0\xD800z", 4));
        case 2:
            return call.Raise(u"The sheet's own words.");
        case 3:
            return call.Raise(u"");
        case 4:
            return E_FAIL;
        case 5:
            return self ? call.ReturnObject(self) : call.ReturnBool(true);
        case 6: {
            SAFEARRAYBOUND bound{2, 1};
            value.vt = VT_ARRAY | VT_VARIANT;
            value.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
            // The outcome is kept in hr so that the local array is freed whether Return succeeds
            // or fails.
            const HRESULT hr = call.Return(value);
            VariantClear(&value);
            return hr;
        }
        case 7:
            value.vt = VT_DATE;
            value.date = 45000.5;
            return call.Return(value);
        case 8:
            return call.ReturnDouble(std::nan(""));
        case 9:
            // The bare exception code, with no description given; the two Raise answers supply
            // one, in one case empty.
            return DISP_E_EXCEPTION;
        case 10:
            return call.BadArgument(0, DISP_E_TYPEMISMATCH);
        default: {
            // Echo the first argument back, whatever it holds.
            const VARIANT* first = call.Arg(0);
            return first ? call.Return(*first) : call.ReturnText(u"");
        }
    }
}

// Makes one sheet from the input: its type (the odd one once in eight), its script, the members it
// answers, and whether it admits to having a type at all.
InterfacePtr<automation::DispatchObject> NewSheet(FuzzedDataProvider& input) {
    const bool odd = input.ConsumeIntegralInRange<int>(0, 7) == 0;
    // Shared because registering copies the handler: each copy must advance the same script.
    // Copies of the Script itself would each start again at step 0, and a member's answer would no
    // longer depend on the calls before it.
    auto script = std::make_shared<Script>();
    script->steps = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 8));
    InterfacePtr<automation::DispatchObject> sheet = automation::DispatchObject::Create(SheetType(odd));
    // The handlers must not own the sheet (a cycle), so Child answers with the
    // pointer that the route's invocation already keeps alive.
    automation::DispatchObject* raw = sheet.get();
    auto handler = [script, raw](const InvokeCall& call) { return Answer(call, *script, raw); };
    const WORD all = DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF;
    for (DISPID id : {kName, kCells, DISPID_VALUE, kClear, kAdd, kBroken, kChild, kOdd, DISPID_NEWENUM, kCount}) {
        // Each member has one chance in ten of getting no handler, so the type can promise a
        // member that the sheet does not answer. The mask lets one handler serve a member whether
        // it is called, read or written.
        if (input.ConsumeIntegralInRange<int>(0, 9) != 0) sheet->On(id, all, handler);
    }
    // One sheet in ten refuses to give its type, although it was created with one.
    if (input.ConsumeIntegralInRange<int>(0, 9) == 0) sheet->FailGetTypeInfo(E_NOTIMPL);
    return sheet;
}

// Writes bytes in memory order, the high half of each first: 0x2F becomes 2f, and on a
// little-endian machine the LONG 1 becomes 01000000.
void AppendBytes(std::string& out, const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

// COM's Release returns the count that remains, so adding a reference and dropping it reads the
// count without changing it. It makes one call of each kind, which leaves the difference between
// AddRef and Release calls as it was.
ULONG CountOf(IUnknown* object) {
    foreign::AddRef(object);
    return foreign::Release(object);
}

// The product over the dimensions: bounds of 2 and 3 elements give 6, and a single empty dimension
// gives 0, so that no element is read.
size_t ElementCount(const SAFEARRAY* array) {
    size_t count = 1;
    for (USHORT i = 0; i < array->cDims; ++i) count *= array->rgsabound[i].cElements;
    return count;
}

// Declared ahead because the two functions call each other: a value may be an array, and an array
// may hold values. They pass on one `seen` set, which is what ends a cycle that runs through both.
void Describe(std::string& out, const VARIANT& value, std::set<const void*>& seen, int depth, bool counts);

// Writes the descriptor as well as the elements, so a lock left held, a changed bound or a
// replaced data block shows up even when the contents are equal. The array itself adds no depth;
// its VARIANT elements do.
void DescribeArray(std::string& out, const SAFEARRAY* array, std::set<const void*>& seen, int depth, bool counts) {
    if (!array) {
        out += "null";
        return;
    }
    out += "{dims " + std::to_string(array->cDims) + " features " + std::to_string(array->fFeatures) + " size " +
           std::to_string(array->cbElements) + " locks " + std::to_string(array->cLocks) + " data ";
    AppendBytes(out, &array->pvData, sizeof array->pvData);
    for (USHORT i = 0; i < array->cDims; ++i)
        out += " [" + std::to_string(array->rgsabound[i].lLbound) + "+" +
               std::to_string(array->rgsabound[i].cElements) + "]";
    const auto* data = static_cast<const unsigned char*>(array->pvData);
    for (size_t i = 0, count = ElementCount(array); i < count; ++i) {
        const unsigned char* element = data + i * array->cbElements;
        out += ' ';
        // The features decide how an element is read, not a type taken from the VARIANT around it:
        // HostValues may clear FADF_HAVEVARTYPE or put an array of another element type under the
        // VARIANT's type. Strings and objects are written as pointer and contents, so replacing
        // one with an equal copy counts as a change.
        if (array->fFeatures & FADF_VARIANT) {
            Describe(out, *reinterpret_cast<const VARIANT*>(element), seen, depth + 1, counts);
        } else if (array->fFeatures & FADF_BSTR) {
            const BSTR text = *reinterpret_cast<const BSTR*>(element);
            AppendBytes(out, &text, sizeof text);
            if (text) AppendBytes(out, text, SysStringByteLen(text));
        } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            IUnknown* object = *reinterpret_cast<IUnknown* const*>(element);
            AppendBytes(out, &object, sizeof object);
            if (object && counts) out += "#" + std::to_string(CountOf(object));
        } else {
            AppendBytes(out, element, array->cbElements);
        }
    }
    out += '}';
}

// Writes the raw bytes of the whole VARIANT first, unused ones included, then follows what it owns
// or points to. A call that swaps a pointer or touches a reserved field therefore changes the
// text.
void Describe(std::string& out, const VARIANT& value, std::set<const void*>& seen, int depth, bool counts) {
    out += "(" + std::to_string(value.vt) + " ";
    AppendBytes(out, &value, sizeof value);
    const VARTYPE vt = value.vt;
    const VARTYPE base = vt & VT_TYPEMASK;
    // Stops at a value already visited or deeper than 12, after its own bytes are out. For a link
    // that points to itself, the outer value is written at depth 0, the link at 1, and the second
    // visit at 2 ends with the dots. The long chains from Fill are cut by depth instead.
    if (depth > 12 || !seen.insert(&value).second) {
        out += " ...)";
        return;
    }
    // Tested before VT_ARRAY because the two can be combined: with VT_BYREF the field holds the
    // address of an array pointer, not the array pointer itself.
    if (vt & VT_BYREF) {
        if (!value.byref) {
            out += ')';
            return;
        }
        out += " -> ";
        if (vt & VT_ARRAY) {
            DescribeArray(out, *value.pparray, seen, depth, counts);
        } else if (base == VT_VARIANT) {
            Describe(out, *value.pvarVal, seen, depth + 1, counts);
        } else if (base == VT_BSTR) {
            const BSTR text = *value.pbstrVal;
            AppendBytes(out, &text, sizeof text);
            if (text) AppendBytes(out, text, SysStringByteLen(text));
        } else if (base == VT_UNKNOWN || base == VT_DISPATCH) {
            IUnknown* object = *value.ppunkVal;
            AppendBytes(out, &object, sizeof object);
            if (object && counts) out += "#" + std::to_string(CountOf(object));
        } else {
            // Every scalar slot the builder points at is 32 bytes long.
            AppendBytes(out, value.byref, 16);
        }
    } else if (vt & VT_ARRAY) {
        DescribeArray(out, value.parray, seen, depth, counts);
    } else if (vt == VT_BSTR && value.bstrVal) {
        out += " ";
        AppendBytes(out, value.bstrVal, SysStringByteLen(value.bstrVal));
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && value.punkVal && counts) {
        out += " #" + std::to_string(CountOf(value.punkVal));
    }
    out += ')';
}

// The element types a host array may have, and a few it may not.
constexpr VARTYPE kElementTypes[] = {VT_VARIANT, VT_VARIANT, VT_VARIANT, VT_I4,   VT_R8,    VT_BSTR,   VT_UNKNOWN,
                                     VT_DISPATCH, VT_I2,     VT_BOOL,    VT_UI1,  VT_DECIMAL, VT_ERROR, VT_CY,
                                     VT_DATE,    VT_I8,      VT_R4,      VT_I1,   VT_UI2,   VT_UI4,    VT_UI8,
                                     VT_INT,     VT_UINT,    VT_EMPTY,   VT_RECORD};

// The VARIANT types worth most attention; any other 16-bit value comes too.
constexpr VARTYPE kTypes[] = {
    VT_EMPTY, VT_NULL,     VT_I2,      VT_I4,    VT_R4,      VT_R8,     VT_CY,      VT_DATE,   VT_BSTR,
    VT_DISPATCH, VT_ERROR, VT_BOOL,    VT_VARIANT, VT_UNKNOWN, VT_DECIMAL, VT_I1,     VT_UI1,    VT_UI2,
    VT_UI4,   VT_I8,       VT_UI8,     VT_INT,   VT_UINT,    VT_RECORD, VT_VOID,    VT_LPWSTR,
};

}  // namespace

// Makes the objects of one input: one or two sheets, each with a C-style twin, then the progress
// objects and the foreign ones. Their behaviour is settled here from the input, before a
// HostValues hands them out.
Doubles::Doubles(FuzzedDataProvider& input) {
    const size_t sheets = input.ConsumeIntegralInRange<size_t>(1, 2);
    for (size_t i = 0; i < sheets; ++i) {
        sheets_.push_back(NewSheet(input));
        // The twin is made around the sheet and holds a reference to it, which is why a sheet at
        // rest counts two references and not one.
        cSheets_.push_back(c_host::NewDispatch(sheets_.back().get()));
    }
    constexpr HRESULT answers[] = {S_OK, E_FAIL, S_FALSE, DISP_E_EXCEPTION};
    for (auto*& progress : progress_) {
        progress = c_host::NewProgress();
        progress->answer = answers[input.ConsumeIntegralInRange<size_t>(0, 3)];
        progress->replace = input.ConsumeBool();
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
                progress->answersProgress = false;
                break;
            case 1:
                // Says yes to every query, the library's own identifiers too.
                progress->answersEverything = true;
                break;
            default:
                break;
        }
    }
    // E_NOINTERFACE, the ordinary refusal, stands twice, so it makes up half of the picks; the
    // others are errors that a query seldom gives.
    constexpr HRESULT queries[] = {E_NOINTERFACE, E_OUTOFMEMORY, E_FAIL, E_NOINTERFACE};
    for (auto*& foreign : foreign_) {
        foreign = c_host::NewProgress();
        foreign->answersProgress = false;
        foreign->refusal = queries[input.ConsumeIntegralInRange<size_t>(0, 3)];
    }
}

// Gives back the harness's own reference on each C-style object. The kit sheets need no line here:
// their InterfacePtr members are destroyed after this body has run.
Doubles::~Doubles() {
    for (auto* sheet : cSheets_) foreign::Release(c_host::AsDispatch(sheet));
    for (auto* progress : progress_) foreign::Release(c_host::AsUnknown(progress));
    for (auto* object : foreign_) foreign::Release(c_host::AsUnknown(object));
}

// Takes any number: the first half of the range gives kit sheets, the second half their twins.
// With two sheets, 1 is the second sheet, 3 its twin and 5 the second sheet again. The pointer is
// borrowed, so a caller that stores it must add a reference.
IDispatch* Doubles::Sheet(size_t i) const {
    const size_t pick = i % (2 * sheets_.size());
    if (pick < sheets_.size()) return sheets_[pick].get();
    return c_host::AsDispatch(cSheets_[pick - sheets_.size()]);
}

namespace {

// Each kit sheet holds the harness's reference and its C-style twin's.
bool Balanced(const automation::DispatchObject& sheet) {
    // The twin's AddRef is the one call that has no Release yet, hence the + 1. The harness's own
    // reference comes from creation and is not among the AddRef calls.
    return sheet.References() == 2 && sheet.AddRefCalls() == sheet.ReleaseCalls() + 1;
}
bool Balanced(const c_host::Dispatch& sheet) { return sheet.references == 1 && sheet.addRefs == sheet.releases; }
bool Balanced(const c_host::Progress& object) {
    return object.references == 1 && object.addRefs == object.releases;
}

}  // namespace

// Answers without failing, so that the fuzzer can first run Python's collector when something is
// still held. The qualified calls reach the overloads above; a plain Balanced here would find this
// member instead.
bool Doubles::Balanced() const {
    for (const auto& sheet : sheets_)
        if (!fuzzing::Balanced(*sheet.get())) return false;
    for (const auto* sheet : cSheets_)
        if (!fuzzing::Balanced(*sheet)) return false;
    for (const auto* object : progress_)
        if (!fuzzing::Balanced(*object)) return false;
    for (const auto* object : foreign_)
        if (!fuzzing::Balanced(*object)) return false;
    return true;
}

// Makes the same tests as Balanced, but stops the run at the first object that fails one, with
// `where` and, for most kinds, its counts in the message. Call it once the HostValues of the input
// is gone.
void Doubles::RequireBalanced(const char* where) const {
    for (const auto& sheet : sheets_)
        Require(fuzzing::Balanced(*sheet.get()), std::string(where) + ": a sheet holds " +
                                               std::to_string(sheet->References()) + " references, AddRef/Release " +
                                               std::to_string(sheet->AddRefCalls()) + "/" +
                                               std::to_string(sheet->ReleaseCalls()));
    for (const auto* sheet : cSheets_)
        Require(fuzzing::Balanced(*sheet), std::string(where) + ": a C-style sheet holds " +
                                               std::to_string(sheet->references) + " references");
    for (const auto* object : progress_)
        Require(fuzzing::Balanced(*object), std::string(where) + ": a progress object holds " +
                                                std::to_string(object->references) + " references");
    for (const auto* object : foreign_)
        Require(fuzzing::Balanced(*object), std::string(where) + ": foreign object references unbalanced");
}

// The wrappers are only borrowed: the destructor releases what is in objects_ and leaves them
// alone, so the caller must keep them alive for as long as values are built.
HostValues::HostValues(FuzzedDataProvider& input, Doubles& doubles, std::vector<IUnknown*> wrappers)
    : input_(input), doubles_(doubles), wrappers_(std::move(wrappers)) {}

HostValues::~HostValues() {
    // Owned values first: they may hold arrays whose elements refer to nothing
    // here, and slots that by-reference values point to outlive them anyway.
    for (VARIANT& value : variants_) VariantClear(&value);
    // These lists hold what by-reference values point to. Clearing a VT_BYREF value frees nothing,
    // so each such array, text and object is freed here, once. An object may be null when the
    // input chose no object for a slot.
    for (SAFEARRAY* array : arrays_) SafeArrayDestroy(array);
    for (BSTR text : strings_) SysFreeString(text);
    for (IUnknown* object : objects_)
        if (object) foreign::Release(object);
}

// Picks an object or null without adding a reference; callers that store the pointer add their
// own. With `dispatch`, a progress object that would refuse the query gives way to a sheet, and
// foreign objects are not offered.
IUnknown* HostValues::Object(bool dispatch) {
    switch (input_.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            return nullptr;
        case 1: {
            // A VT_DISPATCH value is an IDispatch by the host's word: only an
            // object that is one, or that the library recognises first, may
            // stand there.
            c_host::Progress* progress = doubles_.Progress(input_.ConsumeIntegral<uint8_t>());
            if (!dispatch || progress->answersProgress || progress->answersEverything)
                return c_host::AsUnknown(progress);
            return doubles_.Sheet(0);
        }
        case 2:
            if (dispatch) return doubles_.Sheet(1);
            return doubles_.Foreign(input_.ConsumeIntegral<uint8_t>());
        case 3:
            // Without wrappers this case has nothing to pick from and falls through to a sheet, so
            // the choice is still valid.
            if (!wrappers_.empty()) return wrappers_[input_.ConsumeIntegralInRange<size_t>(0, wrappers_.size() - 1)];
            [[fallthrough]];
        default:
            return doubles_.Sheet(input_.ConsumeIntegral<uint8_t>());
    }
}

// The text is recorded in strings_, which frees it at the end. A caller that gives it to another
// owner must pop it straight away, before anything else is added, or it would be freed twice. Null
// and the empty text are separate outcomes, though a BSTR reader treats them alike.
BSTR HostValues::Text() {
    BSTR text = nullptr;
    switch (input_.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
            break;
        case 1:
            text = SysAllocStringLen(u"", 0);
            break;
        case 2: {
            // An odd number of bytes: the last byte is no whole unit.
            const std::string bytes = input_.ConsumeBytesAsString(input_.ConsumeIntegralInRange<size_t>(1, 9) | 1);
            text = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
            break;
        }
        case 3: {
            // The first entry needs its length because of the NUL inside. The others include lone
            // surrogates beside a proper pair, and characters that have to be escaped in Python
            // source.
            static const std::u16string odd[] = {std::u16string(u"a\0b", 3), u"\xD800", u"\xDC00x\xD83D",
                                                 u"\xD83D\xDE00", u"é€\x81", u"'\"\\"};
            const std::u16string& pick = odd[input_.ConsumeIntegralInRange<size_t>(0, 5)];
            text = SysAllocStringLen(pick.data(), static_cast<UINT>(pick.size()));
            break;
        }
        default: {
            std::u16string units;
            const size_t length = input_.ConsumeIntegralInRange<size_t>(0, 24);
            for (size_t i = 0; i < length && input_.remaining_bytes() > 0; ++i)
                units += static_cast<char16_t>(input_.ConsumeIntegral<uint16_t>());
            text = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
            break;
        }
    }
    strings_.push_back(text);
    return text;
}

// Makes an array that the caller must own. Null means one of two things: no dimensions were
// chosen, or the element type is one that SafeArrayCreate refuses, as the list of types allows
// for.
SAFEARRAY* HostValues::Array(int depth) {
    const UINT dims = input_.ConsumeIntegralInRange<UINT>(0, 3);
    if (dims == 0) return nullptr;  // never dimensioned
    const VARTYPE vt = kElementTypes[input_.ConsumeIntegralInRange<size_t>(0, std::size(kElementTypes) - 1)];
    SAFEARRAYBOUND bounds[3];
    size_t count = 1;
    for (UINT i = 0; i < dims; ++i) {
        bounds[i].cElements = input_.ConsumeIntegralInRange<ULONG>(0, depth > 2 ? 2 : 4);
        // Half of the lower bounds lie near zero, the rest anywhere in a LONG. With a lower bound
        // of 2147483647 and four elements, the upper bound no longer fits a LONG.
        bounds[i].lLbound = input_.ConsumeBool() ? input_.ConsumeIntegralInRange<LONG>(-2, 2) : input_.ConsumeIntegral<LONG>();
        // At most 4 * 4 * 4 = 64 elements down to depth 2 and 2 * 2 * 2 = 8 below it, which keeps
        // arrays of arrays small. An empty dimension makes the product 0.
        count *= bounds[i].cElements;
    }
    SAFEARRAY* array = SafeArrayCreate(vt, dims, bounds);
    if (!array) return nullptr;
    // A descriptor that keeps no element type, as hosts build by hand: only
    // its features and element size tell what it holds.
    if (input_.ConsumeIntegralInRange<int>(0, 7) == 0) array->fFeatures &= static_cast<USHORT>(~FADF_HAVEVARTYPE);
    auto* data = static_cast<unsigned char*>(array->pvData);
    // When the input runs out, the remaining elements stay as SafeArrayCreate left them, zeroed,
    // which is a valid empty value for each element type.
    for (size_t i = 0; i < count && input_.remaining_bytes() > 0; ++i) {
        unsigned char* element = data + i * array->cbElements;
        if (vt == VT_VARIANT) {
            Fill(*reinterpret_cast<VARIANT*>(element), depth + 1);
        } else if (vt == VT_BSTR) {
            BSTR text = Text();
            strings_.pop_back();  // the array owns it now
            *reinterpret_cast<BSTR*>(element) = text;
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            IUnknown* object = Object(vt == VT_DISPATCH);
            // The array releases its objects when it is destroyed, so each stored pointer needs a
            // reference of its own.
            if (object) foreign::AddRef(object);
            *reinterpret_cast<IUnknown**>(element) = object;
        } else {
            // May give fewer bytes than asked near the end of the input; only those are copied,
            // and the rest of the element stays zero.
            const std::vector<uint8_t> bytes = input_.ConsumeBytes<uint8_t>(array->cbElements);
            if (!bytes.empty()) std::memcpy(element, bytes.data(), bytes.size());
        }
    }
    return array;
}

// Makes the target of a reference. Its address is kept while more values are added, so variants_
// must be a container whose elements do not move when it grows; the same holds for scalars_ and
// its slots.
VARIANT* HostValues::Referred(int depth) {
    variants_.emplace_back();
    VARIANT* value = &variants_.back();
    VariantInit(value);
    Fill(*value, depth + 1);
    return value;
}

// Gives the value its type and a payload that fits. Flags are handled first, VT_BYREF before
// VT_ARRAY, then the plain types. Who owns the payload follows from that: a plain value owns it,
// while a by-reference value only points at something kept in this object's lists. The VARIANT
// must come from Fill, zeroed, since several paths set no payload.
void HostValues::FillScalar(VARIANT& value, VARTYPE vt, int depth) {
    const VARTYPE base = vt & VT_TYPEMASK;
    value.vt = vt;
    if (vt & VT_BYREF) {
        if (input_.ConsumeIntegralInRange<int>(0, 11) == 0) {
            value.byref = nullptr;  // points nowhere
        } else if (vt & VT_ARRAY) {
            scalars_.emplace_back();
            auto** slot = reinterpret_cast<SAFEARRAY**>(scalars_.back().data());
            *slot = Array(depth);
            // Recorded here because clearing a by-reference VARIANT leaves the array alone. In the
            // VT_ARRAY case below, the VARIANT itself owns the array, and recording it too would
            // free it twice.
            arrays_.push_back(*slot);
            value.pparray = slot;
        } else if (base == VT_VARIANT) {
            value.pvarVal = Referred(depth);
        } else if (base == VT_BSTR) {
            scalars_.emplace_back();
            auto* slot = reinterpret_cast<BSTR*>(scalars_.back().data());
            *slot = Text();
            // Unlike the plain VT_BSTR case below, the text stays in strings_, which remains its
            // owner.
            value.pbstrVal = slot;
        } else if (base == VT_UNKNOWN || base == VT_DISPATCH) {
            scalars_.emplace_back();
            auto* slot = reinterpret_cast<IUnknown**>(scalars_.back().data());
            *slot = Object(base == VT_DISPATCH);
            if (*slot) foreign::AddRef(*slot);
            // The reference is recorded by pointer, so the destructor releases the object that was
            // counted here, whatever the slot holds by then.
            objects_.push_back(*slot);
            value.ppunkVal = slot;
        } else {
            scalars_.emplace_back();
            std::array<unsigned char, 32>& slot = scalars_.back();
            slot.fill(0);
            // Sixteen bytes are enough for a DECIMAL, the widest scalar here, and are also what
            // Describe prints of a slot. A short input leaves zeros behind the bytes it gave.
            const std::vector<uint8_t> bytes = input_.ConsumeBytes<uint8_t>(16);
            if (!bytes.empty()) std::memcpy(slot.data(), bytes.data(), bytes.size());
            value.byref = slot.data();
        }
        return;
    }
    if (vt & VT_ARRAY) {
        // A descriptor whose element type is not the one the VARIANT names
        // is the host's mistake, but must still be refused cleanly. A type
        // the layer cannot clear gets no array: it would never be freed.
        static const std::set<VARTYPE> clearable = {VT_I2,   VT_I4,      VT_R4,   VT_R8,      VT_CY,   VT_DATE,
                                                    VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL,   VT_VARIANT, VT_UNKNOWN,
                                                    VT_DECIMAL, VT_I1,   VT_UI1,  VT_UI2,     VT_UI4,  VT_I8,
                                                    VT_UI8,  VT_INT,     VT_UINT};
        // Array picks its element type by itself, so VT_ARRAY | VT_I4 may well carry an array of
        // texts. With a type that is not in the set, or with the vector or reserved flag, the
        // pointer stays null.
        if (!(vt & (VT_VECTOR | VT_RESERVED)) && clearable.count(base)) value.parray = Array(depth);
        return;
    }
    switch (base) {
        case VT_BSTR:
            // The base type ignores the flags, so VT_VECTOR | VT_BSTR also lands here.
            // VariantClear would not free a text under that type, so only the exact type gets one;
            // objects follow the same rule below.
            if (vt == VT_BSTR) {
                value.bstrVal = Text();
                strings_.pop_back();  // the VARIANT owns it now
            }
            return;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (vt == base) {
                value.punkVal = Object(base == VT_DISPATCH);
                if (value.punkVal) foreign::AddRef(value.punkVal);
            }
            return;
        case VT_ERROR:
            value.scode = input_.ConsumeBool() ? DISP_E_PARAMNOTFOUND : input_.ConsumeIntegral<SCODE>();
            return;
        case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL:
        case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: {
            // Eight bytes whatever the type's width, so a VT_I2 carries stray bytes above its own
            // two, and a VT_BOOL can be a value other than 0 or -1.
            const std::vector<uint8_t> bytes = input_.ConsumeBytes<uint8_t>(8);
            if (!bytes.empty()) std::memcpy(&value.llVal, bytes.data(), bytes.size());
            return;
        }
        case VT_DECIMAL: {
            // Every byte of the DECIMAL but its first two, which are the VARIANT's type.
            if (vt != VT_DECIMAL) return;
            // A DECIMAL takes 16 bytes and shares its first two with the type, so 14 are asked for
            // and written from offset 2. Starting at 0 would overwrite vt.
            const std::vector<uint8_t> bytes = input_.ConsumeBytes<uint8_t>(sizeof(DECIMAL) - sizeof(VARTYPE));
            if (!bytes.empty()) std::memcpy(reinterpret_cast<unsigned char*>(&value) + sizeof(VARTYPE), bytes.data(), bytes.size());
            return;
        }
        default:
            // Types that own nothing here keep a zero payload, so that a
            // value the layer cannot clear frees nothing when left behind.
            return;
    }
}

// Builds one value of any shape, and recurses through Referred and Array. Each nested value is one
// level deeper and those past level 5 stay VT_EMPTY, as does every value once the input is used
// up, so the recursion ends.
void HostValues::Fill(VARIANT& value, int depth) {
    VariantInit(&value);
    value.llVal = 0;
    value.wReserved1 = value.wReserved2 = value.wReserved3 = 0;
    // Sixteen bytes from byref on cover the part of the payload that llVal does not. Types that
    // get no payload must hold null here, and Fingerprint reads every byte of the VARIANT.
    std::memset(&value.byref, 0, 16);
    if (depth > 5 || input_.remaining_bytes() == 0) return;
    switch (input_.ConsumeIntegralInRange<int>(0, 15)) {
        case 0: {
            // A chain of references that comes back to where it started.
            const size_t length = input_.ConsumeIntegralInRange<size_t>(1, 3);
            VARIANT* first = nullptr;
            VARIANT* last = nullptr;
            // With a length of 1 the single link points to itself; with 3 the links run a, b, c
            // and back to a. Clearing a VT_BYREF value does not follow it, so the ring does no
            // harm at clean-up.
            for (size_t i = 0; i < length; ++i) {
                variants_.emplace_back();
                VARIANT* link = &variants_.back();
                VariantInit(link);
                link->vt = VT_BYREF | VT_VARIANT;
                if (last) last->pvarVal = link;
                if (!first) first = link;
                last = link;
            }
            last->pvarVal = first;
            value.vt = VT_BYREF | VT_VARIANT;
            value.pvarVal = first;
            return;
        }
        case 1: {
            // A long chain that ends in a value: past the library's bound or not.
            VARIANT* end = Referred(depth + 3);
            const size_t length = input_.ConsumeIntegralInRange<size_t>(40, 80);
            for (size_t i = 0; i < length; ++i) {
                variants_.emplace_back();
                VARIANT* link = &variants_.back();
                VariantInit(link);
                link->vt = VT_BYREF | VT_VARIANT;
                link->pvarVal = end;
                end = link;
            }
            value.vt = VT_BYREF | VT_VARIANT;
            value.pvarVal = end;
            return;
        }
        case 2:
            // Any 16-bit type at all.
            return FillScalar(value, input_.ConsumeIntegral<VARTYPE>(), depth);
        case 3:
        case 4:
            return FillScalar(value, VT_ARRAY | VT_VARIANT, depth);
        case 5:
            return FillScalar(value, VT_BYREF | VT_ARRAY | VT_VARIANT, depth);
        case 6: {
            // The element type goes into the VARIANT only; the array that FillScalar attaches
            // chooses its own, so the two often disagree.
            const VARTYPE element = kElementTypes[input_.ConsumeIntegralInRange<size_t>(0, std::size(kElementTypes) - 1)];
            return FillScalar(value, static_cast<VARTYPE>(VT_ARRAY | element), depth);
        }
        case 7:
            return FillScalar(value, VT_BYREF | VT_VARIANT, depth);
        case 8: {
            const VARTYPE base = kTypes[input_.ConsumeIntegralInRange<size_t>(0, std::size(kTypes) - 1)];
            return FillScalar(value, static_cast<VARTYPE>(VT_BYREF | base), depth);
        }
        case 9:
            return FillScalar(value, input_.ConsumeBool() ? VT_UNKNOWN : VT_DISPATCH, depth);
        default: {
            const VARTYPE vt = kTypes[input_.ConsumeIntegralInRange<size_t>(0, std::size(kTypes) - 1)];
            return FillScalar(value, vt, depth);
        }
    }
}

// The value belongs to this object and stays at its address until the destructor clears it;
// callers must not free it.
VARIANT* HostValues::Build(int depth) {
    variants_.emplace_back();
    VARIANT* value = &variants_.back();
    Fill(*value, depth);
    return value;
}

// VariantCopy gives the copy its own text, array or reference, so the caller still owns `value`
// and has to clear it. A value that cannot be copied comes out as VT_EMPTY, not as null.
VARIANT* HostValues::Adopt(const VARIANT& value) {
    variants_.emplace_back();
    VARIANT* copy = &variants_.back();
    VariantInit(copy);
    if (FAILED(VariantCopy(copy, &value))) VariantInit(copy);
    return copy;
}

// Equal texts mean that nothing reachable within the depth limit changed. Addresses are part of
// the text, so compare only fingerprints of the same VARIANT within one run. With `counts` false,
// objects are compared by pointer alone.
std::string Fingerprint(const VARIANT& value, bool counts) {
    std::string out;
    std::set<const void*> seen;
    Describe(out, value, seen, 0, counts);
    return out;
}

// GetErrorInfo takes the object away from the thread, so it is put back for whoever reads the
// description next. SetErrorInfo holds a reference of its own, and the one received here is
// released.
bool HasErrorInfo() {
    IErrorInfo* info = nullptr;
    const HRESULT hr = GetErrorInfo(0, &info);
    if (info) {
        SetErrorInfo(0, info);
        foreign::Release(info);
    }
    return hr == S_OK;
}

// Widens each byte to one unit, which is right for ASCII alone; a UTF-8 sequence would come out as
// several wrong characters.
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string PythonText::Name() {
    if (names_.empty()) return u"x";
    return names_[input_.ConsumeIntegralInRange<size_t>(0, names_.size() - 1)];
}

std::u16string PythonText::Literal() {
    switch (input_.ConsumeIntegralInRange<int>(0, 11)) {
        case 0:
            return Utf16(std::to_string(input_.ConsumeIntegral<int32_t>()));
        case 1: {
            // Past 32 bits, often far past.
            std::string digits = std::to_string(input_.ConsumeIntegral<uint64_t>());
            const size_t more = input_.ConsumeIntegralInRange<size_t>(0, 60);
            // Appends 0, 1, 2 and so on: 42 with three more digits becomes 42012. Twenty digits of
            // a 64-bit number and 60 more make 80 at most.
            for (size_t i = 0; i < more; ++i) digits += static_cast<char>('0' + i % 10);
            return Utf16((input_.ConsumeBool() ? "-" : "") + digits);
        }
        case 2: {
            static const char* const floats[] = {"0.5", "-0.0", "1e308", "1e-320", "float('nan')", "float('inf')",
                                                 "-float('inf')", "2.5e-5", "3.0"};
            return Utf16(floats[input_.ConsumeIntegralInRange<size_t>(0, std::size(floats) - 1)]);
        }
        case 3:
        case 4: {
            // A str literal with any units: escapes for quotes, backslashes and
            // line ends, lone surrogates and NULs written as escapes.
            std::u16string text = u"'";
            const size_t length = input_.ConsumeIntegralInRange<size_t>(0, 12);
            for (size_t i = 0; i < length && input_.remaining_bytes() > 0; ++i) {
                // Half of the units are printable ASCII and half are anything at all, so most of
                // the latter lie outside the Latin range.
                const char16_t c = input_.ConsumeBool() ? static_cast<char16_t>(input_.ConsumeIntegralInRange<int>(32, 126))
                                                        : input_.ConsumeIntegral<uint16_t>();
                if (c == u'\'' || c == u'\\' || c < 32 || (c >= 0xD800 && c <= 0xDFFF) || c == 0x2028 ||
                    c == 0x2029 || c == 0x85 || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) {
                    static const char hex[] = "0123456789abcdef";
                    text += u"\\u";
                    for (int shift = 12; shift >= 0; shift -= 4) text += static_cast<char16_t>(hex[(c >> shift) & 15]);
                } else {
                    text += c;
                }
            }
            return text + u"'";
        }
        case 5: {
            std::u16string text = u"b'";
            const size_t length = input_.ConsumeIntegralInRange<size_t>(0, 8);
            static const char hex[] = "0123456789abcdef";
            for (size_t i = 0; i < length; ++i) {
                const uint8_t b = input_.ConsumeIntegral<uint8_t>();
                text += u"\\x";
                text += static_cast<char16_t>(hex[b >> 4]);
                text += static_cast<char16_t>(hex[b & 15]);
            }
            return text + u"'";
        }
        case 6:
            return input_.ConsumeBool() ? u"True" : u"False";
        case 7:
            return u"None";
        case 8:
            return u"'\\ud800\\x00\\U0001F600'";
        default:
            return Utf16(std::to_string(input_.ConsumeIntegralInRange<int>(-3, 16)));
    }
}

// Writes an expression that parses in most cases but may well fail when it runs, which is wanted
// too. Past depth 3, or without input, it ends in a literal or a name, so nesting is bounded.
// Compound forms stand in parentheses, so that precedence cannot regroup them.
std::u16string PythonText::Expression(int depth) {
    if (depth >= 4 || input_.remaining_bytes() == 0) return input_.ConsumeBool() ? Literal() : Name();
    auto sub = [&] { return Expression(depth + 1); };
    auto small = [&] { return Utf16(std::to_string(input_.ConsumeIntegralInRange<int>(0, 12))); };
    switch (input_.ConsumeIntegralInRange<int>(0, 19)) {
        case 0:
        case 1:
            return Literal();
        case 2:
            return Name();
        case 3: {
            static const char16_t* const ops[] = {u" + ", u" - ", u" / ", u" // ", u" == ", u" < ", u" != ",
                                                  u" in ", u" is ", u" and ", u" or ", u" & ", u" | ", u" ^ "};
            return u"(" + sub() + ops[input_.ConsumeIntegralInRange<size_t>(0, std::size(ops) - 1)] + sub() + u")";
        }
        case 4:
            // Repetition and powers only by small literals: sizes stay bounded.
            return u"(" + sub() + (input_.ConsumeBool() ? u" * " : u" ** ") + small() + u")";
        case 5: {
            static const char16_t* const unary[] = {u"-", u"not ", u"~", u"+"};
            return u"(" + std::u16string(unary[input_.ConsumeIntegralInRange<size_t>(0, 3)]) + sub() + u")";
        }
        case 6:
        case 7: {
            static const char16_t* const builtins[] = {
                u"len",   u"str",  u"repr", u"abs",    u"int",      u"float",    u"bool",  u"list",
                u"tuple", u"dict", u"set",  u"sorted", u"min",      u"max",      u"sum",   u"chr",
                u"ord",   u"hex",  u"ascii", u"hash",  u"callable", u"frozenset", u"divmod", u"isinstance"};
            std::u16string call = builtins[input_.ConsumeIntegralInRange<size_t>(0, std::size(builtins) - 1)];
            call += u"(";
            const int args = input_.ConsumeIntegralInRange<int>(0, 2);
            for (int i = 0; i < args; ++i) call += (i ? u", " : u"") + sub();
            return call + u")";
        }
        case 8:
        case 9: {
            std::u16string list = input_.ConsumeBool() ? u"[" : u"(";
            const bool tuple = list == u"(";
            const int items = input_.ConsumeIntegralInRange<int>(0, 3);
            // The comma after each item makes a single one in parentheses a tuple: (x, ) and not
            // (x). With no items the result is () or [].
            for (int i = 0; i < items; ++i) list += sub() + u", ";
            return list + (tuple ? u")" : u"]");
        }
        case 10: {
            std::u16string dict = u"{";
            const int items = input_.ConsumeIntegralInRange<int>(0, 2);
            for (int i = 0; i < items; ++i) dict += sub() + u": " + sub() + u", ";
            return dict + u"}";
        }
        case 11:
            return sub() + u"[" + sub() + u"]";
        case 12:
            return sub() + u"[" + small() + u":" + small() + u"]";
        case 13: {
            static const char16_t* const methods[] = {
                u".upper()", u".split()", u".keys()", u".bit_length()", u".encode('utf-16', 'surrogatepass')",
                u".encode()", u".decode('cp1252')", u".count(1)", u".index(0)", u".copy()", u".items()",
                u".is_integer()", u".real", u".imag", u".Name", u".Cells[1, 2]", u".Cells[:]", u".Add(1, 2)",
                u".Clear()", u".Broken", u".Child", u"[0]", u"[1, 2]", u".Value"};
            return sub() + methods[input_.ConsumeIntegralInRange<size_t>(0, std::size(methods) - 1)];
        }
        case 14:
            return u"(" + sub() + u" if " + sub() + u" else " + sub() + u")";
        case 15: {
            // Mostly expressions that raise. int('9' * 5000) goes beyond CPython's default limit
            // of 4300 digits for such conversions, and the last entry throws into a generator,
            // because raise is a statement and cannot stand in an expression.
            static const char16_t* const failures[] = {u"undefined_name", u"(1 / 0)", u"[][1]", u"{}['k']",
                                                       u"int('x')", u"('9' * 5000)", u"int('9' * 5000)",
                                                       u"(lambda: (_ for _ in ()).throw(ValueError()))()"};
            return failures[input_.ConsumeIntegralInRange<size_t>(0, std::size(failures) - 1)];
        }
        case 16:
            // The slice allows at most 12 rounds, even over a list that the program has made long.
            // An object that cannot be sliced raises instead.
            return u"[" + sub() + u" for _v in " + sub() + u"[:" + small() + u"]]";
        case 17:
            return Name() + u"(" + sub() + u")";
        default:
            return Name();
    }
}

// Writes one statement for the given nesting depth. The caller has already indented its first
// line; further lines carry their own indentation. From depth 2 on it is a plain assignment, so
// blocks nest at most two deep.
std::u16string PythonText::Statement(int depth) {
    if (depth >= 2 || input_.remaining_bytes() == 0) return Name() + u" = " + Expression();
    static const char16_t* const targets[] = {u"x", u"y", u"z"};
    const std::u16string target = targets[input_.ConsumeIntegralInRange<size_t>(0, 2)];
    const std::u16string indent(static_cast<size_t>(depth + 1) * 4, u' ');
    // A block's body sits one level in: four spaces under a statement at depth 0, eight under one
    // at depth 1. It begins and ends with a line break, so whatever follows starts on a new line.
    auto body = [&] { return u"\n" + indent + Statement(depth + 1) + u"\n"; };
    switch (input_.ConsumeIntegralInRange<int>(0, 12)) {
        case 0:
        case 1:
            return target + u" = " + Expression();
        case 2:
            return target + u" += " + Expression();
        case 3:
            return u"del " + target;
        case 4:
            return Expression();  // shown, as the prompt shows it
        case 5:
            return u"if " + Expression() + u":" + body();
        case 6:
            return u"for _v in " + Expression() + u"[:4]:" + body();
        case 7:
            // `except` must line up with its `try`, which stands at depth * 4 spaces, one level
            // less than `indent`: none at depth 0, four at depth 1.
            return u"try:" + body() + std::u16string(static_cast<size_t>(depth) * 4, u' ') +
                   u"except Exception as _e:" + body();
        case 8:
            return u"raise ValueError(" + Expression() + u")";
        case 9:
            // Makes a list that contains itself, a cycle that only Python's collector can free.
            // Both halves share one line, so the pair fits into a block without indentation of its
            // own.
            return target + u" = [" + Expression() + u"]; " + target + u".append(" + target + u")";
        case 10:
            return u"print(" + Expression() + u", end='')";
        case 11:
            return u"class " + target + u"(list):" + body();
        default:
            // The default for `a` is evaluated when the definition runs, the returned expression
            // only if a later call reaches the function.
            return u"def " + target + u"(a=" + Expression() + u"):\n" + indent + u"return " + Expression() + u"\n";
    }
}

}  // namespace fuzzing
