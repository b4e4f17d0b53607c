#pragma once
// Opening the sandbox's own files and folders so that nothing planted in the sandbox can lead
// the app outside it or stop it:
// - below the sandbox root no symbolic link is followed: each folder on the way is opened from
//   its parent's descriptor (O_NOFOLLOW), and so is the item itself;
// - no open waits on a FIFO or a device (the open is non-blocking), and only a regular file
//   is answered as a file;
// - what is made is the user's alone: files 0600, folders 0700;
// - removals, renames and mode changes name the item from its folder's descriptor, reached as
//   above, so a folder swapped for a link between a check and the change leads nowhere;
// - a file the app opens for writing (in place, truncating or appending) that has other names
//   (hard links), or that this user may not write (another user's, in a folder that is this
//   user's), is not written: its name is given a fresh file instead, with a line on standard
//   error (the console).
// A path outside the sandbox (the bundle, the device root, a test's own folder) is opened as
// the caller asks (a link in the item's own place is refused only with O_NOFOLLOW), still
// non-blocking and as a regular file only.
//
// Any thread. Every function taking `const char*` is async-signal-safe (system calls on
// stack buffers, no allocation, no lock): the crash path opens its files with them. The
// sandbox root is the one NSSandbox last prepared (`setRoot`).

#include <cerrno>
#include <cstdio>  // RENAME_NOREPLACE
#include <string>

#include <sys/types.h>

struct SandboxFile {
    // Modes of what the sandbox's owners create.
    static constexpr mode_t kFileMode = 0600;
    static constexpr mode_t kFolderMode = 0700;
    // errno for an item that is there but is no regular file (a FIFO, a socket, a device, a
    // folder asked for as a file): the system's own answer to a non-blocking open of a FIFO
    // that nobody reads.
    static constexpr int kNotRegularFile = ENXIO;
    // errno for a symbolic link in the item's place or in place of one of its folders.
    static constexpr int kLinkInPath = ELOOP;
    // errno for a folder that lies on another file system than the one holding it (a mount
    // point), which a removal does not go into.
    static constexpr int kOtherFileSystem = EXDEV;

    // Opens a regular file. `flags`: the access mode with O_CREAT (mode kFileMode), O_EXCL,
    // O_TRUNC, O_APPEND, O_NOFOLLOW as open(2) takes them; the descriptor is close-on-exec and
    // blocking. -1 with errno on failure (kLinkInPath, kNotRegularFile, or the system's). Below
    // the root, an open for writing (O_WRONLY or O_RDWR, with or without O_TRUNC or O_APPEND)
    // of a file with more than one link, or of one this user may not write, removes that name
    // and makes a fresh file there (O_EXCL), saying so on standard error; EACCES when the name
    // cannot be removed either (a folder that is not the user's).
    static int open(const char* path, int flags);
    // Opens a folder for reading its entries (fdopendir), syncing it or opening what is in it.
    // `flags` may hold O_NOFOLLOW, as for open().
    static int openFolder(const char* path, int flags = 0);
    // Opens the folder holding the path's last component, which is copied into `leaf` (room
    // for NAME_MAX + 1 bytes): renames, links and removals then name the item relative to it.
    static int openParent(const char* path, char* leaf);
    // Makes every missing folder of the path (kFolderMode); true when the path is a folder at
    // the end (a link to one does not count below the sandbox root). ENOTDIR when something
    // else is in the way.
    static bool makeFolders(const char* path);
    // Whether the path lies below the sandbox root, where the checks above apply.
    static bool isBelowRoot(const char* path);

    // Removes the item's name from the folder holding it (openParent): a file, a link (never
    // what it leads to) or an empty folder. false with errno (ENOENT when nothing is there).
    [[nodiscard]] static bool remove(const char* path);
    // Renames `from` to `to`, each named from its own folder (openParent); `flags` 0 replaces
    // what `to` names, as rename(2) does, RENAME_NOREPLACE never does (also where the file
    // system cannot refuse: the file is then linked under the new name and the old one
    // removed). false with errno.
    [[nodiscard]] static bool rename(const char* from, const char* to, unsigned flags = 0);
    // Sets the mode of a file or folder, never of what a link in its place leads to
    // (kLinkInPath). false with errno.
    [[nodiscard]] static bool changeMode(const char* path, mode_t mode);

    // The folder holding a path's last component (openParent) and that component, closed with
    // the object; fd() is -1 (errno set) when it could not be opened. Allocates.
    class Parent {
    public:
        explicit Parent(const std::string& path);
        ~Parent();
        Parent(const Parent&) = delete;
        Parent& operator=(const Parent&) = delete;
        int fd() const { return fd_; }
        const char* name() const { return name_.c_str(); }
        const std::string& nameText() const { return name_; }

    private:
        int fd_ = -1;
        std::string name_;
    };

    // What stands at the path when it is something that can never serve as the sandbox's file
    // or folder, and holds none of its data: "a symbolic link", "a FIFO", "a socket" or "a
    // device"; with `folderToo`, for a place where only a file belongs, also "a folder". Null
    // when nothing is there, or a regular file (or a folder). Its owner removes it (the name
    // only: never what a link points at) and starts afresh.
    static const char* strayItemKind(const char* path, bool folderToo = false);
    // Removes such an item (the name only; a folder with what it holds, however deep) with a
    // line in the console naming it, so that its owner can make a fresh file or folder there;
    // true when something was removed. A folder with another file system mounted anywhere in
    // it is not removed at all (errno kOtherFileSystem). A removal that fails is said in one
    // line with why: in the console, or in `failure` when given, for an owner that refuses in
    // a line of its own. Normal time only.
    static bool removeStrayItem(const std::string& path, bool folderToo = false, std::string* failure = nullptr);
    // Below the root: removes the name of a regular file that has other names (hard links), or
    // that this user may not write, with a line in the console, as open() does for a file it
    // opens for writing: for a file that another library opens by its path and writes in place
    // (a store's database and its journals), checked before that library opens it. True when
    // removed. Normal time only.
    static bool removeSharedFile(const std::string& path);

    // Words for a failure of the functions above, for a log or a status line ("cannot use
    // PATH: ..."): "a symbolic link is in its path", "not a regular file", "a folder",
    // "another file system is mounted", else the system's text (strerror: normal time only).
    static const char* describeError(int error);

    // The sandbox's root: paths below it get the checks above. NSSandbox sets it when it
    // prepares a root; an empty text leaves no root. Normal time only.
    static void setRoot(const std::string& root);
    // The root now in force ("" when none).
    static std::string root();
};
