; makensis reads this before CPack's script (NSISCONFDIR names this folder):
; the installer is a 64-bit program, which a 64-bit-only Wine starts too.
Target amd64-unicode
