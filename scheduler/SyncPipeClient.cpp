// The pipe client module: connections to the main and secondary pipes and the status reader.
#include "scheduler/SyncPipeClient.h"

#include "base/DateTexts.h"
#include "platform/win/Text.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/SyncMainCommon.h"
#include "ui/Progress.h"

namespace scheduler {

namespace {

// Receives what a scheduler sends over the main or secondary pipe and turns it into local state.
// Pipe events are handed to the main thread, where a message is cut into chunks: status records go
// into the shared record and on to SendStatus, and a schedule array replaces the local schedule.
// Losing the main pipe reports termination and tells the form.
AnsiString TimeText(TDateTime time) {
  return platform::win::WideToUtf8(base::TimeToTextMs(time));
}

}  // namespace

TdmSyncPipeClient::TdmSyncPipeClient(TSchedulerPipes& pipes)
    : pipes_(pipes), pipe1_(EventsOf(true)), pipe2_(EventsOf(false)) {}

// The events capture `this`, so both connections are closed before the members go.
TdmSyncPipeClient::~TdmSyncPipeClient() {
  pipe1_.Disconnect();
  pipe2_.Disconnect();
}

// Messages of both pipes share one handler. Only a disconnect needs to know which pipe it came
// from.
platform::ipc::ClientEvents TdmSyncPipeClient::EventsOf(bool mainPipe) {
  return platform::ipc::ClientEvents{
      [this](std::string message) {
        pipes_.OnMainThread([this, message = std::move(message)] { Pipe1PipeMessage(message); });
      },
      [this, mainPipe] {
        pipes_.OnMainThread([this, mainPipe] { Pipe1PipeDisconnect(mainPipe); });
      }};
}

bool TdmSyncPipeClient::Connect(bool mainPipe, std::chrono::milliseconds wait) {
  return Pipe(mainPipe).Connect(pipes_.Folder(), mainPipe ? kMainPipeName : kSecondaryPipeName,
                                wait);
}

void TdmSyncPipeClient::Pipe1PipeMessage(std::string_view stream) {
  // A queued message can still arrive while the program closes, and it is then dropped.
  if (ui::ProgramClosing) return;
  auto& form = pipes_.Form();
  const TDateTime start = form.Scheduler().Now();
  form.GuiTimingLine(TimeText(start) + " PipeClientMessage");
  ReadStatuses(stream);
  const TDateTime end = form.Scheduler().Now();
  form.GuiTimingLine(TimeText(end) + " PipeClientMessage took " + TimeText(end - start));
}

void TdmSyncPipeClient::ReadStatuses(std::string_view stream) {
  auto& scheduler = pipes_.Form().Scheduler();
  auto& record = pipes_.Record();
  while (!stream.empty()) {
    switch (NextPipeChunk(stream.size(), true)) {
      case TPipeChunk::Record: {
        record.Assign(stream.substr(0, kPipeRecordSize));
        stream.remove_prefix(kPipeRecordSize);
        const auto code = static_cast<TSchedulerStatus>(record.Byte(pipefield::Status));
        // An empty schedule is announced by this status code, so the local copy is cleared and the
        // grid redrawn.
        if (code == tsaNoScheduledProfiles) {
          scheduler.Schedule.clear();
          scheduler.SendStatus(false, tsaUpdateGrid, "", "");
        } else {
          scheduler.SendStatus(false, code, record.Text(pipefield::StatusMessage),
                               record.Text(pipefield::StatusProfile));
        }
        break;
      }
      // The array takes up the whole rest of the message, so reading ends here.
      case TPipeChunk::ScheduleArray:
        scheduler.Schedule = DecodeScheduleArray(stream);
        scheduler.SendStatus(false, tsaUpdateGrid, "", "");
        return;
      case TPipeChunk::DataBlock:
        return;  // data blocks are for the foreground program
    }
  }
}

void TdmSyncPipeClient::Pipe1PipeDisconnect(bool mainPipe) {
  if (!mainPipe) return;
  pipes_.Form().Scheduler().SendStatus(false, tsaTerminating, "", "");
  pipes_.Form().MainPipeLost();
}

}  // namespace scheduler
