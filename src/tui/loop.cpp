/*
 * Runs one terminal session and reports how it ended as a Status. run_session sets the terminal up
 * step by step and hands provider, desk, terminal and reader to drive, which does a first load and
 * then loops: redraw if something changed, wait for a reader message, let the desk handle a key,
 * run the load it asks for. Loads work on the same desk the loop draws, so each is run through
 * wait_for_task_or_cancel, which blocks the loop until the worker has ended. Failures travel back
 * as error values with a context text, and the terminal is restored as the session's objects are
 * destroyed.
 */
#include "tui/loop.h"

#include <unistd.h>

#include <optional>
#include <string>

#include "sync/reserved_names.h"
#include "tui/desk/keys.h"
#include "tui/desk/loaders.h"
#include "tui/draw/desk_frame.h"
#include "tui/events.h"
#include "tui/term/terminal.h"

namespace velmora::tui {

namespace {

Status draw(term::Terminal& terminal, ProofDesk& desk, const char* failure) {
  auto drawn = terminal.draw([&desk](term::Frame& frame) { draw_desk(desk, frame); });
  if (!drawn) return std::move(drawn).error().context(failure);
  return {};
}

// The loop after set-up. Returns success on quit or a cancelled load.
Status drive(const Provider& provider, ProofDesk& desk, term::Terminal& terminal, TerminalEventReader& reader) {
  // The loaders below capture the desk and provider by reference; this holds because the wait
  // joins the worker before it returns.
  const auto wait = [&](auto&& loader) { return wait_for_task_or_cancel(loader, reader.events); };

  if (desk.mode == DeskMode::Browse) {
    desk.browse_loading = true;
    desk.status = status_message(StatusTone::Info, "Indexing visible spaces...");
  }
  // Drawn before the first load starts, because nothing redraws the screen while the wait is
  // running.
  VM_CHECK(draw(terminal, desk, "failed to draw the proof desk"));

  std::optional<Result<LoadOutcome>> first;
  if (desk.mode == DeskMode::Review) {
    first.emplace(wait([&desk] { load_local_proof(desk); }));
  } else {
    first.emplace(wait([&provider, &desk] { load_space_folio(provider, desk); }));
  }
  if (!first->ok()) return std::move(*first).error();
  if (first->value() == LoadOutcome::Cancelled) return {};
  // Starts true so that the result of the first load is painted before the loop waits for a key.
  bool dirty = true;

  while (true) {
    if (dirty) {
      VM_CHECK(draw(terminal, desk, "failed to draw the proof desk"));
      dirty = false;
    }
    ReaderMessage message;
    // A time-out only goes round again; with dirty false nothing is redrawn, so an idle desk costs
    // no drawing.
    const RecvStatus status = reader.events.recv_timeout(std::chrono::milliseconds(500), message);
    if (status == RecvStatus::Timeout) continue;
    if (status == RecvStatus::Disconnected) return Error("terminal event reader stopped unexpectedly");
    if (auto* failure = std::get_if<ReaderFailure>(&message)) {
      return Error(failure->text).context("failed to read a terminal event");
    }
    const auto& event = std::get<term::Event>(message);
    if (std::holds_alternative<term::ResizeEvent>(event)) {
      dirty = true;
      continue;
    }
    const auto* key = std::get_if<term::KeyEvent>(&event);
    // Mouse, paste and focus events and key events other than presses change nothing, so they skip
    // the redraw.
    if (key == nullptr || !key->is_press()) continue;
    // Set for every press, even when the action is None, since handle_key may have changed the
    // desk itself. It also makes the next turn paint the result of a load started below.
    dirty = true;

    std::optional<Result<LoadOutcome>> outcome;
    switch (handle_key(*key, desk)) {
      case DeskAction::None:
        break;
      case DeskAction::Quit:
        return {};
      case DeskAction::LoadBrowse:
        desk.browse_loading = true;
        desk.status = status_message(StatusTone::Info, "Indexing visible spaces...");
        VM_CHECK(draw(terminal, desk, "failed to draw the loading state"));
        outcome.emplace(wait([&provider, &desk] { load_space_folio(provider, desk); }));
        break;
      case DeskAction::LoadPage:
        desk.page_loading = true;
        desk.status = status_message(StatusTone::Info, "Unfolding the selected page proof...");
        VM_CHECK(draw(terminal, desk, "failed to draw the page loading state"));
        outcome.emplace(wait([&provider, &desk] { load_page_proof(provider, desk); }));
        break;
      case DeskAction::LoadReview:
        desk.status = status_message(StatusTone::Info, "Reading the local sync proof...");
        VM_CHECK(draw(terminal, desk, "failed to draw the review loading state"));
        outcome.emplace(wait([&desk] { load_local_proof(desk); }));
        break;
      case DeskAction::OpenInBrowser:
        open_selected_page(desk);
        break;
    }
    // Only the load actions fill outcome. A finished load falls through to the redraw, while a
    // cancelled one ends the session just as Quit does.
    if (outcome) {
      if (!outcome->ok()) return std::move(*outcome).error();
      if (outcome->value() == LoadOutcome::Cancelled) return {};
    }
  }
}

Status run_session(const Provider& provider, DeskOptions options) {
  if (auto raw = term::enable_raw_mode(); !raw) {
    return std::move(raw).error().context("failed to enable terminal raw mode");
  }
  // Destroyed in reverse order: desk, reader, terminal, then the guard
  // restores the screen, so any report is written on the normal screen.
  TerminalGuard guard;
  std::optional<term::Terminal> terminal;
  std::optional<TerminalEventReader> reader;
  std::optional<ProofDesk> desk;

  // From here on the guard exists, so this and every later failure also turns raw mode off again.
  // A failure to enable raw mode returns before the guard is made.
  if (auto entered = term::write_all(STDOUT_FILENO, term::kEnterAlternateScreen); !entered) {
    return std::move(entered).error().context("failed to enter the alternate screen");
  }
  auto created = term::Terminal::create(std::make_unique<term::FdBackend>(STDOUT_FILENO));
  if (!created) return std::move(created).error().context("failed to initialize the terminal");
  terminal.emplace(std::move(*created));
  if (auto cleared = terminal->clear(); !cleared) {
    return std::move(cleared).error().context("failed to clear the terminal");
  }
  reader.emplace(spawn_event_reader());
  desk.emplace(new_proof_desk(std::move(options)));
  return drive(provider, *desk, *terminal, *reader);
}

}  // namespace

Status run_tui(const Provider& provider, DeskOptions options) {
  // Nothing here is meant to throw; should something still do, this handler
  // makes sure the stack unwinds through the session, so the terminal is
  // restored before the process ends on the exception.
  // A warning written under the full-screen desk would tear its frame.
  mute_reserved_attachment_warnings();
  try {
    return run_session(provider, std::move(options));
  } catch (...) {
    throw;
  }
}

}  // namespace velmora::tui
