// Loading a plug-in module with dlopen without a window between checking the file and
// loading it: the file is opened and checked once, and the loader is handed that very file.
// A name that turns into a FIFO in between would otherwise hang dlopen, and one that turns
// into another file would load that one.
#pragma once

#include <string>

// Opens `path` as a regular file (kivFile_OpenChecked) and loads it with dlopen(`flags`).
// Returns the handle, or null with one sentence in `error` (when not null) naming the path
// the caller gave: "cannot load the plug-in: 'x' is a FIFO, not a regular file", "cannot load
// the plug-in 'x': <the loader's reason>".
void* kivModuleLoad_Open(const std::string& path, int flags, std::string* error);

// The same for a module the caller has opened and checked as `fd` under the name `path`.
// While `path`'s name in its folder still gives that file, it is loaded through a descriptor
// of the folder (/proc/self/fd/N/name), so that $ORIGIN in the module's search path names the
// module's folder, as for a plain dlopen of `path`, and its own libraries beside it load; the
// object the loader mapped is then checked to be the file `fd` refers to, and a file put in
// its place in between is refused ("it was replaced while it was loaded"). Once the name
// gives another file, the file `fd` refers to is loaded through /proc/self/fd/N itself,
// whatever `path` names by now ($ORIGIN then stands for /proc/self/fd). Where /proc is not
// mounted, it opens `path` again by name, and a failure says so. `fd` stays open; the
// folder's descriptor stays open for the process's life, as $ORIGIN names it.
void* kivModuleLoad_OpenDescriptor(int fd, const std::string& path, int flags, std::string* error);

// Finds the function the module `handle` exports as `name`. True with `*function` set when
// it is one; false with `error` (when not null) empty when the module exports no such name,
// or "exports NAME as data, not as a function" when the name is an object: calling it would
// jump into the module's data.
bool kivModuleLoad_Function(void* handle, const char* name, void** function, std::string* error);

// The path that loads the module file a user named as `path` (a command line's plug-in):
// Linux's loader searches its library path for a name without '/', so a bare name gets "./";
// Windows' loader is handed the file this layer opens, so every spelling stays as given
// ("C:\dir\x.dll", "\dir\x.dll", "x.dll").
std::string kivModuleLoad_UserPath(const std::string& path);

// Unloads a module this layer loaded; null is ignored.
void kivModuleLoad_Close(void* handle);

// The flags a host loads plug-ins with: every symbol bound at load, so that a module missing
// one is refused then and not in the middle of a frame, and the module's own symbols kept
// its own (RTLD_NOW | RTLD_LOCAL). Windows' loader binds every import at load and takes no
// flags: there it is 0.
int kivModuleLoad_PluginFlags();
