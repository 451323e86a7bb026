// Windows: openconnect.exe is started without a console window, its standard input and
// merged output on anonymous pipes, inside a job object that kills it when the service
// process ends — a crashed or killed service never leaves an orphan holding the adapter.
#include <windows.h>

#include <mutex>
#include <vector>

#include "common/win.hpp"
#include "vpn/args.hpp"
#include "vpn/process.hpp"

namespace orva::vpn {
namespace {

class WinOutputPipe final : public OutputPipe {
 public:
  win::Handle rd, wr;
};

class PipeReader final : public OutputReader {
 public:
  explicit PipeReader(win::Handle h) : h_(std::move(h)) {}
  Result<std::size_t> read(std::span<char> buf) override {
    DWORD n = 0;
    if (!::ReadFile(h_.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      DWORD err = ::GetLastError();
      if (err == ERROR_BROKEN_PIPE) return std::size_t{0};  // every writer has closed
      return fail(win::errorText(err));
    }
    return std::size_t{n};
  }

 private:
  win::Handle h_;
};

class WinChild final : public Child {
 public:
  WinChild(win::Handle process, win::Handle stdinWrite, std::string text)
      : process_(std::move(process)), stdin_(std::move(stdinWrite)), text_(std::move(text)) {}

  Result<ExitStatus> wait() override {
    std::size_t off = 0;
    while (off < text_.size()) {
      DWORD n = 0;
      if (!::WriteFile(stdin_.get(), text_.data() + off, static_cast<DWORD>(text_.size() - off), &n, nullptr)) break;
      off += n;
    }
    stdin_.reset();
    if (::WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0) return fail(win::lastError("wait"));
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) return fail(win::lastError("GetExitCodeProcess"));
    return ExitStatus{false, code, 0};
  }

  Status terminate() override {
    // The handle stays open for the child's whole life, so it can never name another process.
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return fail("process already finished");
    if (!::TerminateProcess(process_.get(), 1)) return fail(win::lastError("TerminateProcess"));
    return {};
  }

 private:
  win::Handle process_;
  win::Handle stdin_;
  std::string text_;
};

Status makePipe(win::Handle& rd, win::Handle& wr, bool childReads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return fail(win::lastError("CreatePipe"));
  rd = win::Handle(r);
  wr = win::Handle(w);
  // Only the child's end is inherited.
  ::SetHandleInformation(childReads ? w : r, HANDLE_FLAG_INHERIT, 0);
  return {};
}

class WinLauncher final : public Launcher {
 public:
  WinLauncher() {
    job_ = win::Handle(::CreateJobObjectW(nullptr, nullptr));
    if (job_) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
      info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      ::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
    }
  }

  Result<std::unique_ptr<OutputPipe>> makeOutputPipe() override {
    auto p = std::make_unique<WinOutputPipe>();
    if (auto s = makePipe(p->rd, p->wr, false); !s) return fail(s.error());
    return std::unique_ptr<OutputPipe>(std::move(p));
  }

  Result<Started> start(const ProcessSpec& spec, std::unique_ptr<OutputPipe> pipe) override {
    auto* out = static_cast<WinOutputPipe*>(pipe.get());
    win::Handle inRd, inWr;
    if (auto s = makePipe(inRd, inWr, true); !s) return fail(s.error());

    // Only these two handles reach the child, whatever else is inheritable right now.
    HANDLE inherit[2] = {inRd.get(), out->wr.get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attrBuf(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return fail(win::lastError("attribute list"));
    struct Cleanup {
      LPPROC_THREAD_ATTRIBUTE_LIST a;
      ~Cleanup() { ::DeleteProcThreadAttributeList(a); }
    } cleanup{attrs};
    if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                     nullptr)) {
      return fail(win::lastError("attribute list"));
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inRd.get();
    si.StartupInfo.hStdOutput = out->wr.get();
    si.StartupInfo.hStdError = out->wr.get();
    si.lpAttributeList = attrs;

    std::wstring program = win::wide(spec.program);
    std::wstring cmdline = win::wide(windowsCommandLine(spec.program, spec.args));
    std::wstring dir = win::wide(spec.workDir);
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so nothing it starts can escape the job.
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
    if (!::CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, nullptr, dir.c_str(),
                          &si.StartupInfo, &pi)) {
      return fail(win::lastError("CreateProcess " + spec.program));
    }
    win::Handle process(pi.hProcess), thread(pi.hThread);
    if (job_ && !::AssignProcessToJobObject(job_.get(), process.get())) {
      auto e = win::lastError("AssignProcessToJobObject");
      ::TerminateProcess(process.get(), 1);
      return fail(e);
    }
    ::ResumeThread(thread.get());

    inRd.reset();
    out->wr.reset();  // the child keeps its own copy
    Started s;
    s.child = std::make_shared<WinChild>(std::move(process), std::move(inWr), spec.stdinText);
    s.output = std::make_unique<PipeReader>(std::move(out->rd));
    return s;
  }

 private:
  // Never closed while the process lives; when the process ends, so does every child.
  win::Handle job_;
};

}  // namespace

std::shared_ptr<Launcher> systemLauncher() {
  static auto* launcher = new std::shared_ptr<Launcher>(std::make_shared<WinLauncher>());
  return *launcher;
}

}  // namespace orva::vpn
