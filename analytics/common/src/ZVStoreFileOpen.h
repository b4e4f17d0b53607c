#pragma once
// How SQLite opens the stores' files below the sandbox. Its file layer opens a database and
// its journals by path, after the store looked at them (ZVFileUtility::prepareStoreFile): a
// name swapped in between (a hard link to a file elsewhere) would be written in place. So its
// "open" system call is replaced, once for the process: below the sandbox root every file is
// opened as the sandbox's own (SandboxFile::open: no link followed, a regular file only, and
// one opened for writing that has other names gives its name to a fresh file); elsewhere
// (other programs' databases, temporary files) the system's call runs as before.
//
// Installed when the library is loaded, before any connection.

// Whether the replacement is in place: false when SQLite's file layer took none, said in one
// line on the console the first time it is asked. Any thread.
bool zvStoreFileOpensGoverned();
