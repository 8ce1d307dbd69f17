Attribute VB_Name = "Quillmere"
' Quillmere's exports for VBA 7 (Office 2010 and later, 32- and 64-bit).
'
' Call QuillmereLoad once, with the folder that holds quillmere.dll, before the
' first Py... call: Windows then knows the DLL by name, and every Declare below
' binds to it. Strings go as StrPtr(...), so that they arrive as UTF-16 text.
' Each function returns an HRESULT: 0 is success. On a failure (&H80020009,
' DISP_E_EXCEPTION) the thread's error object holds the description: Python's
' error text and its traceback (GetErrorInfo, IErrorInfo::GetDescription).
Option Explicit

Private Declare PtrSafe Function LoadLibraryW Lib "kernel32" (ByVal Path As LongPtr) As LongPtr

Public Declare PtrSafe Function PyEval Lib "quillmere" (ByVal Expression As LongPtr, Optional ByRef Locals As Variant, Optional ByRef Globals As Variant, Optional ByVal Path As LongPtr, Optional ByRef Result As Variant) As Long
Public Declare PtrSafe Function PyExec Lib "quillmere" (ByVal Code As LongPtr, Optional ByRef Locals As Variant, Optional ByRef Globals As Variant, Optional ByVal Path As LongPtr) As Long
Public Declare PtrSafe Function PySetPath Lib "quillmere" (ByVal Path As LongPtr) As Long
Public Declare PtrSafe Function PyModule Lib "quillmere" (ByVal Name As LongPtr, ByRef Reload As Boolean, ByVal Path As LongPtr, ByRef Result As Variant) As Long
Public Declare PtrSafe Function PyTuple Lib "quillmere" (ByRef Values() As Variant, ByRef Result As Variant) As Long
Public Declare PtrSafe Function PyDict Lib "quillmere" (ByRef Values() As Variant, ByRef Result As Variant) As Long
Public Declare PtrSafe Function PyConvert Lib "quillmere" (ByRef Value As Variant, ByRef Result As Variant) As Long
Public Declare PtrSafe Function PyGet Lib "quillmere" (ByRef Obj As Variant, ByVal Name As LongPtr, ByRef Result As Variant) As Long
Public Declare PtrSafe Function PySet Lib "quillmere" (ByRef Obj As Variant, ByVal Name As LongPtr, ByRef Value As Variant) As Long
Public Declare PtrSafe Function PyGetItem Lib "quillmere" (ByRef Obj As Variant, ByRef Key As Variant, ByRef Result As Variant) As Long
Public Declare PtrSafe Function PySetItem Lib "quillmere" (ByRef Obj As Variant, ByRef Key As Variant, ByRef Value As Variant) As Long
Public Declare PtrSafe Function PyBuiltin Lib "quillmere" (ByVal Name As LongPtr, Optional ByRef Args As Variant, Optional ByRef KwArgs As Variant, Optional ByRef Result As Variant) As Long
Public Declare PtrSafe Function PyCall Lib "quillmere" (ByRef Obj As Variant, ByVal Name As LongPtr, Optional ByRef Args As Variant, Optional ByRef KwArgs As Variant, Optional ByVal Console As Boolean, Optional ByRef Result As Variant) As Long
Public Declare PtrSafe Function PyShowConsole Lib "quillmere" (ByRef Show As Long) As Long

' Loads quillmere.dll from `Folder`; False when it is not there.
Public Function QuillmereLoad(ByVal Folder As String) As Boolean
    If Right$(Folder, 1) <> "\" Then Folder = Folder & "\"
    QuillmereLoad = LoadLibraryW(StrPtr(Folder & "quillmere.dll")) <> 0
End Function

' Example:
'   Dim r As Variant
'   If Not QuillmereLoad("C:\Tools\Quillmere") Then MsgBox "quillmere.dll not found"
'   If PyEval(StrPtr("6 * 7"), , , 0, r) = 0 Then Debug.Print r   ' 42
