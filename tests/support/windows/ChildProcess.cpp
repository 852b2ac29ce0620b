// The child-process runner on Windows: CreateProcessW with the command line quoted as the C
// runtime splits it, pipes read by threads of their own, and a job object that holds the
// child and whatever it starts, killed whole at the time limit and bounding its memory for
// addressLimit. The programs print text-mode output, "\r\n" for each line end; it is
// handed back with "\n", as the tests compare it on every platform.
#include "ChildProcess.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {
namespace {

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const wchar_t* wide, size_t length) {
  if (length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string Reason(DWORD error) {
  char text[512] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                 nullptr);
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  return reason.empty() ? "system error " + std::to_string(error) : reason;
}

// One argument as the C runtime's command-line parser reads it back.
void Quote(const std::wstring& arg, std::wstring* line) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line->append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line->append(backslashes * 2 + 1, L'\\');
    } else {
      line->append(backslashes, L'\\');
    }
    *line += arg[i];
  }
  *line += L'"';
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

bool SameName(const std::string& a, const std::string& b) {
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                        static_cast<int>(b.size())) == CSTR_EQUAL;
}

// The environment block: ours, less the names unset or replaced (without regard to case, as
// Windows keeps them), then the ones set.
std::wstring Environment(const ChildOptions& options) {
  std::wstring block;
  wchar_t* ours = GetEnvironmentStringsW();
  for (const wchar_t* e = ours; *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::string entry = Narrow(e, std::wcslen(e)), name = NameOf(entry);
    const auto matches = [&](const std::string& other) { return SameName(NameOf(other), name); };
    if (std::any_of(options.unsetEnv.begin(), options.unsetEnv.end(), matches) ||
        std::any_of(options.setEnv.begin(), options.setEnv.end(), matches))
      continue;
    block += e;
    block += L'\0';
  }
  FreeEnvironmentStringsW(ours);
  for (const std::string& set : options.setEnv) {
    block += Wide(set);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return h_; }
  HANDLE* Out() { return &h_; }
  void Close() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// An inheritable handle to a file for the child's standard input or output.
HANDLE OpenForChild(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(Wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An inheritable duplicate of one of our descriptors.
HANDLE DuplicateForChild(int fd) {
  HANDLE duplicate = nullptr;
  DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(fd)), GetCurrentProcess(), &duplicate,
                  0, TRUE, DUPLICATE_SAME_ACCESS);
  return duplicate;
}

void ReadAll(HANDLE pipe, std::string* into) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

std::string LineEnds(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

}  // namespace

std::string ChildResult::Describe() const {
  std::string how;
  if (!error.empty() && !exited) how = error;
  else if (timedOut) how = "killed after its time limit";
  else how = "exited with " + std::to_string(exitCode);
  return how + "\n--- standard output ---\n" + out + "\n--- standard error ---\n" + err;
}

ChildResult RunChild(const std::vector<std::string>& args, const ChildOptions& options) {
  ChildResult result;
  if (args.empty()) {
    result.error = "no program to run";
    return result;
  }
  if (options.fileSizeLimit != 0) {
    result.error = "a file size limit is not available on Windows";
    return result;
  }
  if (options.processLimit != 0) {
    result.error = "a limit on the user's processes is not available on Windows";
    return result;
  }
  if (!options.blocked.empty()) {
    result.error = "signals to start blocked are not available on Windows";
    return result;
  }
  std::wstring line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += L' ';
    Quote(Wide(arg), &line);
  }

  // A child inherits every inheritable handle the process has as it starts: from making the
  // ends it is to have to closing ours, no other child may start, or it would hold this one's
  // pipes open (their readers would wait for it to end) and this one theirs.
  static std::mutex starting;
  std::unique_lock<std::mutex> started(starting);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle outRead, outWrite, errRead, errWrite, input, output;
  const bool captureOut = options.stdoutFile.empty() && !options.closeStdout && options.stdoutFd < 0;
  if (captureOut && !CreatePipe(outRead.Out(), outWrite.Out(), &inherit, 0)) {
    result.error = "cannot make a pipe: " + Reason(GetLastError());
    return result;
  }
  if (!options.mergeOutput && !CreatePipe(errRead.Out(), errWrite.Out(), &inherit, 0)) {
    result.error = "cannot make a pipe: " + Reason(GetLastError());
    return result;
  }
  if (captureOut) SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0);
  if (!options.mergeOutput) SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0);

  if (options.stdinFd >= 0) *input.Out() = DuplicateForChild(options.stdinFd);
  else if (!options.closeStdin) *input.Out() = OpenForChild(options.stdinFile.empty() ? "NUL" : options.stdinFile, false);
  if (input.Get() == INVALID_HANDLE_VALUE) *input.Out() = nullptr;
  if (!options.stdoutFile.empty()) *output.Out() = OpenForChild(options.stdoutFile, true);
  else if (options.stdoutFd >= 0) *output.Out() = DuplicateForChild(options.stdoutFd);
  if ((!options.stdoutFile.empty() || options.stdoutFd >= 0) && output.Get() == nullptr) {
    result.error = "cannot open the standard output for the child: " + Reason(GetLastError());
    return result;
  }
  const HANDLE childOut = captureOut ? outWrite.Get() : output.Get();

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.Get();
  startup.hStdOutput = childOut;
  startup.hStdError = options.mergeOutput ? childOut : errWrite.Get();

  // The child and everything it starts, killed together at the time limit.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (options.addressLimit != 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(options.addressLimit);
  }
  SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

  std::wstring environment = Environment(options);
  const std::wstring workDir = Wide(options.workDir);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED,
                      environment.data(), workDir.empty() ? nullptr : workDir.c_str(), &startup, &process)) {
    result.error = "cannot start " + args[0] + ": " + Reason(GetLastError());
    return result;
  }
  Handle child(process.hProcess), thread(process.hThread);
  AssignProcessToJobObject(job.Get(), child.Get());
  ResumeThread(thread.Get());
  // Our copies of the child's ends: the pipes end when the child's do.
  outWrite.Close();
  errWrite.Close();
  input.Close();
  output.Close();
  started.unlock();

  std::string out, err;
  std::thread outReader, errReader;
  if (captureOut) outReader = std::thread(ReadAll, outRead.Get(), &out);
  if (!options.mergeOutput) errReader = std::thread(ReadAll, errRead.Get(), &err);
  const DWORD waited = WaitForSingleObject(child.Get(), static_cast<DWORD>(options.timeout.count() * 1000));
  if (waited != WAIT_OBJECT_0) {
    result.timedOut = true;
    TerminateJobObject(job.Get(), 1);
    WaitForSingleObject(child.Get(), INFINITE);
  }
  // Grandchildren that keep a pipe open end with the job.
  TerminateJobObject(job.Get(), 1);
  if (outReader.joinable()) outReader.join();
  if (errReader.joinable()) errReader.join();
  result.out = LineEnds(std::move(out));
  result.err = LineEnds(std::move(err));

  DWORD code = 0;
  GetExitCodeProcess(child.Get(), &code);
  result.exited = !result.timedOut;
  result.exitCode = static_cast<int>(code);
  PROCESS_MEMORY_COUNTERS memory{};
  if (GetProcessMemoryInfo(child.Get(), &memory, sizeof memory))
    result.maxResidentKb = static_cast<long>(memory.PeakWorkingSetSize / 1024);
  return result;
}

}  // namespace testsupport
