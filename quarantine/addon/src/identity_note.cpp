// The add-on's version and compression backend as an ELF note ("Quarantine", type 1), so that
// a tool can name the add-on file it would load without loading it. The text is
// "version=V\ncompression=C\n".
#ifndef QT_ADDON_VERSION
#error "QT_ADDON_VERSION must name the add-on's version"
#endif
#ifndef QT_ADDON_COMPRESSION
#error "QT_ADDON_COMPRESSION must name the compression backend"
#endif

asm(".pushsection .note.quarantine.identity,\"a\",@note\n"
    ".balign 4\n"
    ".long 2f - 1f\n"
    ".long 4f - 3f\n"
    ".long 1\n"
    "1: .asciz \"Quarantine\"\n"
    "2: .balign 4\n"
    "3: .ascii \"version=\" \"" QT_ADDON_VERSION "\" \"\\n\"\n"
    ".ascii \"compression=\" \"" QT_ADDON_COMPRESSION "\" \"\\n\"\n"
    "4: .balign 4\n"
    ".popsection\n");
