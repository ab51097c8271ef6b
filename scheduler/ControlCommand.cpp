// The control command's connection to a running scheduler.
#include "scheduler/ControlCommand.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ipc/LocalPipes.h"
#include "platform/ipc/RunFolder.h"
#include "platform/web/AddressFile.h"
#include "platform/win/Text.h"
#include "scheduler/ExitCodes.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/SchedulerPage.h"
#include "scheduler/SchedulerWindow.h"

namespace scheduler {

namespace {

using namespace std::chrono_literals;

// How long the command waits for a server to listen, and for each answer.
constexpr auto kConnectWait = 500ms;
constexpr auto kAnswerWait = 5s;

// The tray actions, and "status", which only asks for the grid.
std::optional<TSchedulerMsg> CommandOf(const std::string& action) {
  if (action == "status") return msgEnquireGrid;
  for (const auto& known : TrayActions())
    if (action == known.Name) return known.Command;
  return std::nullopt;
}

// A client of a scheduler's pipe whose messages wait in a queue for the caller.
class TControlConnection {
 public:
  TControlConnection()
      : client_({[this](std::string message) { Take(std::move(message)); },
                 [this] { Take(std::nullopt); }}) {}

  // Connects to the main pipe, else the secondary one, of the service's or this user's run
  // folder; false when no scheduler serves either.
  bool Connect() {
    std::vector<std::string> folders;
    for (const bool service : {true, false}) {
      std::string problem;
      const std::string folder = platform::ipc::RunFolder(service, problem);
      if (!folder.empty() && std::ranges::find(folders, folder) == folders.end())
        folders.push_back(folder);
    }
    for (const char* name : {kMainPipeName, kSecondaryPipeName})
      for (const auto& folder : folders)
        if (client_.Connect(folder, name, kConnectWait)) {
          folder_ = folder;
          return true;
        }
    return false;
  }

  // The run folder of the scheduler it reached.
  const std::string& Folder() const { return folder_; }

  // True once the command has gone to the scheduler.
  bool Send(TSchedulerMsg command) {
    TPipeMessageRec record;
    record.SetByte(pipefield::Command, static_cast<std::uint8_t>(command));
    return client_.Write(record.Bytes()) && client_.WaitUntilSent(kAnswerWait);
  }

  // The next message; nothing when the scheduler closed the connection or stayed silent.
  std::optional<std::string> Next() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kAnswerWait, [this] { return !queue_.empty(); }))
      return std::nullopt;
    std::optional<std::string> message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

 private:
  void Take(std::optional<std::string> message) {
    const std::lock_guard guard(mutex_);
    queue_.push_back(std::move(message));
    arrived_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::optional<std::string>> queue_;  // nothing: the connection ended
  std::string folder_;
  platform::ipc::PipeClient client_;  // last: its thread ends before the queue goes
};

struct TSchedulerState {
  std::optional<TPipeMessageRec> status;
  tSchedProfilesArray schedule;
};

// Reads answers until the status that follows the grid (an array, or "no scheduled
// profiles"); what came before the connection ended or went silent otherwise.
TSchedulerState ReadState(TControlConnection& connection) {
  TSchedulerState state;
  bool gridCame = false;
  while (const auto message = connection.Next()) {
    if (NextPipeChunk(message->size(), true) == TPipeChunk::ScheduleArray) {
      state.schedule = DecodeScheduleArray(*message);
      gridCame = true;
      continue;
    }
    if (NextPipeChunk(message->size(), true) != TPipeChunk::Record) continue;
    TPipeMessageRec record;
    record.Assign(std::string_view(*message).substr(0, kPipeRecordSize));
    if (record.Byte(pipefield::Status) == tsaNoScheduledProfiles) {
      gridCame = true;
      continue;
    }
    state.status = record;
    if (gridCame) break;
  }
  return state;
}

void PrintRow(const TGridRow& row, std::ostream& out) {
  for (size_t column = 0; column < row.size(); ++column) {
    std::string cell = row[column];
    std::ranges::replace(cell, kCellBreak, '\n');
    // A cell's second line stays in its column: the break becomes "; ".
    for (size_t at = cell.find('\n'); at != std::string::npos; at = cell.find('\n', at))
      cell.replace(at, 1, "; ");
    out << (column == 0 ? "" : " | ") << cell;
  }
  out << '\n';
}

void PrintState(const TSchedulerState& state, const std::string& runFolder, std::ostream& out) {
  const bool schedulerOn = state.status && state.status->Byte(pipefield::TimerOn) != 0;
  PrintRow(SchedulerGridHeader(), out);
  for (const TGridRow& row : SchedulerGridRows(state.schedule, schedulerOn, false))
    PrintRow(row, out);
  out << "Status: " << (state.status ? SchedulerStatusText(*state.status) : "(none)") << '\n';
  const std::string page = platform::web::ReadAddressFile(runFolder + "/" + kPageAddressFile);
  if (!page.empty()) out << "Page: " << page << '\n';
}

}  // namespace

bool AsksForControl(const std::vector<platform::win::WideString>& arguments) {
  return !arguments.empty() && arguments.front() == u"--control";
}

int RunControlCommand(const std::vector<platform::win::WideString>& arguments, std::ostream& out,
                      std::ostream& err) {
  const std::string action =
      arguments.size() == 2 ? platform::win::WideToUtf8(arguments[1]) : std::string();
  const auto command = CommandOf(action);
  if (!command) {
    err << "pendrelsync: --control takes one of start, stop, cancel, stop-now, "
           "stop-until-tomorrow, quit, status\n";
    return kExitCannotStart;
  }
  TControlConnection connection;
  if (!connection.Connect()) {
    err << "pendrelsync: no scheduler is running here (no pipe of one in the run folder)\n";
    return kExitCannotStart;
  }
  // A scheduler greets each client it accepts with its last status; a refused client hears
  // nothing before the connection ends.
  if (!connection.Next()) {
    err << "pendrelsync: the scheduler did not answer; only root, its own user and the members "
           "of its pipe group may reach it\n";
    return kExitCannotStart;
  }
  if (!connection.Send(*command)) {
    err << "pendrelsync: the scheduler did not take the command\n";
    return kExitCannotStart;
  }
  if (*command == msgEnquireGrid) {
    PrintState(ReadState(connection), connection.Folder(), out);
  } else {
    out << "Sent \"" << action << "\" to the scheduler.\n";
  }
  return kExitSuccess;
}

}  // namespace scheduler
