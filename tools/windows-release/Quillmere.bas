Attribute VB_Name = "Quillmere"
' Quillmere for VBA 7 (Office 2010 and later, 32- and 64-bit), for projects that
' do not reference quillmere.tlb. (With the reference, the same functions come
' from the type library: use one or the other, not both.)
'
' Call QuillmereLoad once, with the folder that holds quillmere.dll, before the
' first Py... call: Windows then knows the DLL by name, and every Declare below
' binds to it. Then:
'
'   Debug.Print PyEval("6 * 7")                 ' 42
'   PyExec "import math"
'   Debug.Print PyEval("math.sqrt(2)")          ' 1.4142135623731
'
' A failing call raises a run-time error whose Description is Python's error
' text and traceback ("KeyError: 'k'" and the lines below it); Err.Number is the
' HRESULT (&H80020009, -2147352567). Handle it as any error: On Error GoTo ...
'
' The raw exports are declared below as RawPyEval and so on: they take
' strings as StrPtr(...), return the HRESULT (0 is success) and leave the error
' object for the caller to read.
Option Explicit

#If Win64 Then
Private Const PtrSize As Long = 8
#Else
Private Const PtrSize As Long = 4
#End If
Private Const CC_STDCALL As Long = 4
' IErrorInfo's methods, by their place in its table: IUnknown's Release is 2,
' GetDescription 5.
Private Const IUnknownRelease As Long = 2
Private Const IErrorInfoGetDescription As Long = 5

Private Declare PtrSafe Function LoadLibraryW Lib "kernel32" (ByVal Path As LongPtr) As LongPtr
Private Declare PtrSafe Function GetErrorInfo Lib "oleaut32" (ByVal Reserved As Long, ByRef Info As LongPtr) As Long
Private Declare PtrSafe Function DispCallFunc Lib "oleaut32" (ByVal Instance As LongPtr, ByVal Offset As LongPtr, _
    ByVal CallConv As Long, ByVal ReturnType As Integer, ByVal Count As Long, ByRef Types As Integer, _
    ByRef Arguments As LongPtr, ByRef Result As Variant) As Long
Private Declare PtrSafe Function SysReAllocString Lib "oleaut32" (ByVal Target As LongPtr, ByVal Text As LongPtr) As Long
Private Declare PtrSafe Sub SysFreeString Lib "oleaut32" (ByVal Text As LongPtr)

' The raw exports: strings as StrPtr(...), the HRESULT as the result, the
' error object left for the caller. (VBA wants every Declare before the first
' procedure.)
Public Declare PtrSafe Function RawPyEval Lib "quillmere" Alias "PyEval" (ByVal Expression As LongPtr, Optional ByRef Locals As Variant, Optional ByRef Globals As Variant, Optional ByVal Path As LongPtr, Optional ByRef Result As Variant) As Long
Public Declare PtrSafe Function RawPyExec Lib "quillmere" Alias "PyExec" (ByVal Code As LongPtr, Optional ByRef Locals As Variant, Optional ByRef Globals As Variant, Optional ByVal Path As LongPtr) As Long
Public Declare PtrSafe Function RawPySetPath Lib "quillmere" Alias "PySetPath" (ByVal Path As LongPtr) As Long
Public Declare PtrSafe Function RawPyModule Lib "quillmere" Alias "PyModule" (ByVal Name As LongPtr, ByRef Reload As Boolean, ByVal Path As LongPtr, ByRef Result As Variant) As Long
Public Declare PtrSafe Function RawPyTuple Lib "quillmere" Alias "PyTuple" (ByRef Values() As Variant, ByRef Result As Variant) As Long
Public Declare PtrSafe Function RawPyDict Lib "quillmere" Alias "PyDict" (ByRef Values() As Variant, ByRef Result As Variant) As Long
Public Declare PtrSafe Function RawPyConvert Lib "quillmere" Alias "PyConvert" (ByRef Value As Variant, ByRef Result As Variant) As Long
Public Declare PtrSafe Function RawPyGet Lib "quillmere" Alias "PyGet" (ByRef Obj As Variant, ByVal Name As LongPtr, ByRef Result As Variant) As Long
Public Declare PtrSafe Function RawPySet Lib "quillmere" Alias "PySet" (ByRef Obj As Variant, ByVal Name As LongPtr, ByRef Value As Variant) As Long
Public Declare PtrSafe Function RawPyGetItem Lib "quillmere" Alias "PyGetItem" (ByRef Obj As Variant, ByRef Key As Variant, ByRef Result As Variant) As Long
Public Declare PtrSafe Function RawPySetItem Lib "quillmere" Alias "PySetItem" (ByRef Obj As Variant, ByRef Key As Variant, ByRef Value As Variant) As Long
Public Declare PtrSafe Function RawPyBuiltin Lib "quillmere" Alias "PyBuiltin" (ByVal Name As LongPtr, Optional ByRef Args As Variant, Optional ByRef KwArgs As Variant, Optional ByRef Result As Variant) As Long
Public Declare PtrSafe Function RawPyCall Lib "quillmere" Alias "PyCall" (ByRef Obj As Variant, ByVal Name As LongPtr, Optional ByRef Args As Variant, Optional ByRef KwArgs As Variant, Optional ByVal Console As Boolean, Optional ByRef Result As Variant) As Long
Public Declare PtrSafe Function RawPyShowConsole Lib "quillmere" Alias "PyShowConsole" (ByRef Show As Long) As Long

' Loads quillmere.dll from `Folder`; False when it is not there.
Public Function QuillmereLoad(ByVal Folder As String) As Boolean
    If Right$(Folder, 1) <> "\" Then Folder = Folder & "\"
    QuillmereLoad = LoadLibraryW(StrPtr(Folder & "quillmere.dll")) <> 0
End Function

' The value of a Python expression. Locals and Globals are dictionaries
' (default: __main__'s); a Path replaces sys.path first (folders separated by ";").
Public Function PyEval(ByVal Expression As String, Optional Locals As Variant, Optional Globals As Variant, _
                       Optional ByVal Path As String) As Variant
    Dim r As Variant
    Check RawPyEval(StrPtr(Expression), Locals, Globals, StrPtr(Path), r), "PyEval"
    If IsObject(r) Then Set PyEval = r Else PyEval = r
End Function

' Runs one Python statement; run a longer text with PyExec "exec(...)" or put
' it in a module and import it with PyModule.
Public Sub PyExec(ByVal Code As String, Optional Locals As Variant, Optional Globals As Variant, _
                  Optional ByVal Path As String)
    Check RawPyExec(StrPtr(Code), Locals, Globals, StrPtr(Path)), "PyExec"
End Sub

Public Sub PySetPath(ByVal Path As String)
    Check RawPySetPath(StrPtr(Path)), "PySetPath"
End Sub

' Imports a module (and reloads it when Reload is True); returns the module.
Public Function PyModule(ByVal Name As String, Optional ByVal Reload As Boolean = False, _
                         Optional ByVal Path As String) As Variant
    Dim r As Variant
    Check RawPyModule(StrPtr(Name), Reload, StrPtr(Path), r), "PyModule"
    If IsObject(r) Then Set PyModule = r Else PyModule = r
End Function

' A Python tuple of the values of an array: PyTuple(Array(1, "two")).
Public Function PyTuple(ByVal Values As Variant) As Variant
    Dim a() As Variant, r As Variant
    a = Values
    Check RawPyTuple(a, r), "PyTuple"
    Set PyTuple = r
End Function

' A Python dict of key, value, key, value...: PyDict(Array("a", 1, "b", 2)).
Public Function PyDict(ByVal Values As Variant) As Variant
    Dim a() As Variant, r As Variant
    a = Values
    Check RawPyDict(a, r), "PyDict"
    Set PyDict = r
End Function

' A value through Python and back: Python lists come back as arrays.
Public Function PyConvert(Value As Variant) As Variant
    Dim r As Variant
    Check RawPyConvert(Value, r), "PyConvert"
    If IsObject(r) Then Set PyConvert = r Else PyConvert = r
End Function

Public Function PyGet(Obj As Variant, ByVal Name As String) As Variant
    Dim r As Variant
    Check RawPyGet(Obj, StrPtr(Name), r), "PyGet"
    If IsObject(r) Then Set PyGet = r Else PyGet = r
End Function

Public Sub PySet(Obj As Variant, ByVal Name As String, Value As Variant)
    Check RawPySet(Obj, StrPtr(Name), Value), "PySet"
End Sub

Public Function PyGetItem(Obj As Variant, Key As Variant) As Variant
    Dim r As Variant
    Check RawPyGetItem(Obj, Key, r), "PyGetItem"
    If IsObject(r) Then Set PyGetItem = r Else PyGetItem = r
End Function

Public Sub PySetItem(Obj As Variant, Key As Variant, Value As Variant)
    Check RawPySetItem(Obj, Key, Value), "PySetItem"
End Sub

' Calls a builtin function: Args a tuple (PyTuple), KwArgs a dict (PyDict).
Public Function PyBuiltin(ByVal Name As String, Optional Args As Variant, Optional KwArgs As Variant) As Variant
    Dim r As Variant
    Check RawPyBuiltin(StrPtr(Name), Args, KwArgs, r), "PyBuiltin"
    If IsObject(r) Then Set PyBuiltin = r Else PyBuiltin = r
End Function

' Calls a method of a Python object (a module's function too): Args a tuple
' (PyTuple), KwArgs a dict (PyDict). With Console True, Python's output and
' input are in the console window, and the call waits for Enter at the end.
Public Function PyCall(Obj As Variant, ByVal Name As String, Optional Args As Variant, Optional KwArgs As Variant, _
                       Optional ByVal Console As Boolean = False) As Variant
    Dim r As Variant
    Check RawPyCall(Obj, StrPtr(Name), Args, KwArgs, Console, r), "PyCall"
    If IsObject(r) Then Set PyCall = r Else PyCall = r
End Function

' Shows the console window (True) or frees it (False).
Public Sub PyShowConsole(ByVal Show As Boolean)
    Dim s As Long
    If Show Then s = 1
    Check RawPyShowConsole(s), "PyShowConsole"
End Sub

' Raises the failure of a raw call as a run-time error, with the description
' the call left in the thread's error object.
Private Sub Check(ByVal Status As Long, ByVal Name As String)
    If Status = 0 Then Exit Sub
    Err.Raise Status, "Quillmere." & Name, ErrorDescription(Status)
End Sub

' The description in the thread's error object (which this takes), read
' through IErrorInfo::GetDescription.
Private Function ErrorDescription(ByVal Status As Long) As String
    Dim info As LongPtr, text As LongPtr, argument As Variant, argumentAddress As LongPtr
    Dim argumentType As Integer, result As Variant, description As String
    ErrorDescription = "Quillmere call failed (HRESULT &H" & Hex$(Status) & ")"
    If GetErrorInfo(0, info) <> 0 Or info = 0 Then Exit Function
    argument = VarPtr(text)            ' the BSTR* the method fills in
    argumentType = VarType(argument)   ' a pointer-sized integer
    argumentAddress = VarPtr(argument)
    If DispCallFunc(info, IErrorInfoGetDescription * PtrSize, CC_STDCALL, vbLong, 1, argumentType, _
                    argumentAddress, result) = 0 Then
        If result = 0 And text <> 0 Then
            SysReAllocString VarPtr(description), text
            ErrorDescription = description
        End If
    End If
    If text <> 0 Then SysFreeString text
    DispCallFunc info, IUnknownRelease * PtrSize, CC_STDCALL, vbLong, 0, argumentType, argumentAddress, result
End Function
