// Preloaded into towerview: the X server is lost right after the last frame, as the program
// deletes its GL context. Every connection of the process to an X server is shut down first,
// as the server's end would leave it, then SDL deletes the context.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

extern "C" void SDL_GL_DeleteContext(void* context) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sun_family != AF_UNIX ||
        size <= offsetof(sockaddr_un, sun_path))
      continue;
    // The server's socket, "/tmp/.X11-unix/X<n>", or the abstract one of that name.
    if (memmem(peer.sun_path, size - offsetof(sockaddr_un, sun_path), ".X11-unix/X", 11) != nullptr)
      ::shutdown(fd, SHUT_RDWR);
  }
  static auto* const deleteContext = reinterpret_cast<void (*)(void*)>(dlsym(RTLD_NEXT, "SDL_GL_DeleteContext"));
  deleteContext(context);
}
