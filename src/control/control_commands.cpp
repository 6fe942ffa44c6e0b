/*
 * Turns one control line into one JSON response. The line is parsed, Execute dispatches on the
 * command against the receivers the host supplies, and the result or error is wrapped with the
 * request's id. Failures travel as ECommandError out of Chosen or Execute and are caught only in
 * HandleControlLine, which throws away any partial outcome. Most commands write a log entry
 * through ControlEntry on each chosen target. Watch and Stop leave flags on the outcome for the
 * caller.
 */
#include "control/control_commands.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "control/sent_fix.h"

namespace {

using json = TJson;

// Thrown for a request that parses but cannot be carried out; its Message becomes the text of the
// error response.
struct ECommandError {
  std::string Message;
};

std::string Quoted(const std::string& Text) {
  // The replace handler turns invalid UTF-8 in a name into replacement characters instead of
  // throwing while an error is being reported.
  return json(Text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The receivers a request names, in the host's order, or every one.
std::vector<TControlTarget*> Chosen(const TControlRequest& Request, TControlHost& Host) {
  const std::vector<TControlTarget*> All = Host.Targets();
  // Every command but Stop fails here when no receiver runs; Stop calls Host.Targets directly.
  if (All.empty()) throw ECommandError{"no receiver is running"};
  if (!Request.Endpoints) return All;
  std::vector<TControlTarget*> Targets;
  for (const std::string& Name : *Request.Endpoints) {
    TControlTarget* Found = nullptr;
    for (TControlTarget* Target : All) {
      // There is no break, so if two targets share a name, the last one in the host's order is
      // taken.
      if (Target->Name() == Name) Found = Target;
    }
    if (Found == nullptr) {
      std::string Names;
      for (TControlTarget* Target : All)
        Names += (Names.empty() ? "" : ", ") + Quoted(Target->Name());
      throw ECommandError{"no endpoint named " + Quoted(Name) + " (endpoints: " + Names + ")"};
    }
    // Naming an endpoint twice keeps only its first place, so with targets a, b the names b, a, b
    // yield b then a.
    if (std::find(Targets.begin(), Targets.end(), Found) == Targets.end()) Targets.push_back(Found);
  }
  return Targets;
}

json Names(const std::vector<TControlTarget*>& Targets) {
  json List = json::array();
  for (TControlTarget* Target : Targets) List.push_back(Target->Name());
  return List;
}

json Optional(const auto& Value) {
  return Value ? json(*Value) : json(nullptr);
}

json StatusOf(const TControlTarget& Target) {
  const TControlStatus Status = Target.Status();
  // Position, time, date and fix come from the last stream message sent, not from the receiver's
  // own state.
  const TSentFix Fix = SentFixOf(Status.LatestMessage);
  json Receiver = json::object();
  Receiver["endpoint"] = Target.Name();
  Receiver["connected"] = Status.Connected;
  Receiver["open"] = Status.Open;
  Receiver["clients"] = Optional(Status.Clients);
  Receiver["seed"] = Optional(Status.Seed);
  Receiver["scenario"] = Status.Scenario.empty() ? json(nullptr) : json(Status.Scenario);
  Receiver["paused"] = Status.Paused;
  Receiver["faults"] = Status.Faults;
  if (Fix.LatitudeDeg && Fix.LongitudeDeg) {
    json Position = json::object();
    Position["lat"] = *Fix.LatitudeDeg;
    Position["lon"] = *Fix.LongitudeDeg;
    Position["alt"] = Optional(Fix.AltitudeM);
    Receiver["position"] = Position;
  } else {
    Receiver["position"] = nullptr;
  }
  Receiver["time"] = Fix.Time.empty() ? json(nullptr) : json(Fix.Time);
  Receiver["date"] = Fix.Date.empty() ? json(nullptr) : json(Fix.Date);
  Receiver["fix"] = Fix.Fix;
  json Counts = json::object();
  Counts["messages"] = Status.Messages;
  Counts["replies"] = Status.Replies;
  Counts["unanswered"] = Status.Unanswered;
  Counts["dropped"] = Status.Dropped;
  Counts["stalls"] = Status.Stalls;
  Receiver["counts"] = Counts;
  return Receiver;
}

// Example: Fixed(51.5, 6) gives "51.500000".
std::string Fixed(double Value, int Decimals) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.*f", Decimals, Value);
  return Text;
}

std::string SecondsText(std::chrono::milliseconds Span) {
  // Whole seconds print as seconds and anything else as milliseconds: 3000 gives "3 s", and 2500
  // gives "2500 ms".
  if (Span.count() % 1000 == 0) return std::to_string(Span.count() / 1000) + " s";
  return std::to_string(Span.count()) + " ms";
}

std::string MoveText(const TMoveOrder& Move) {
  std::string Text = "Control: ";
  if (Move.LatitudeDeg) {
    Text += "moved to " + Fixed(*Move.LatitudeDeg, 6) + ", " + Fixed(*Move.LongitudeDeg, 6);
    if (Move.AltitudeM) Text += ", " + Fixed(*Move.AltitudeM, 1) + " m";
    // Example: latitude 1, longitude 2 and speed 5 give "Control: moved to 1.000000, 2.000000;
    // driving off the route at 5.0 knots."
    Text += Move.SpeedKnots || Move.CourseDeg ? "; " : ".";
  }
  if (Move.SpeedKnots || Move.CourseDeg) {
    Text += "driving off the route";
    if (Move.SpeedKnots) Text += " at " + Fixed(*Move.SpeedKnots, 1) + " knots";
    if (Move.CourseDeg)
      Text += std::string(Move.SpeedKnots ? "," : "") + " course " + Fixed(*Move.CourseDeg, 1) +
              " degrees";
    Text += ".";
  }
  return Text;
}

std::string ReplyText(const TReplyOrder& Reply) {
  std::string Text = "Control: reply to " + Reply.Query;
  // Restore wins over a new reply text, and an empty reply text means the query goes unanswered.
  if (Reply.Restore) {
    Text += " back to the scenario's";
  } else if (Reply.Reply) {
    Text += Reply.Reply->empty() ? " none (not answered)" : " set";
  }
  if (Reply.Delay) {
    Text += std::string(Reply.Restore || Reply.Reply ? "," : "") + " delayed " +
            std::to_string(Reply.Delay->count()) + " ms";
  }
  return Text + ".";
}

json Changed(const std::vector<TControlTarget*>& Targets) {
  json Result = json::object();
  Result["endpoints"] = Names(Targets);
  return Result;
}

void LogEach(const std::vector<TControlTarget*>& Targets, const std::string& Command,
             const std::string& Text) {
  for (TControlTarget* Target : Targets) Target->ControlEntry(Command, Text);
}

// The checks come first for every receiver named, so that a request either
// changes all of them or none.
json Execute(const TControlRequest& Request, TControlHost& Host, TControlOutcome& Outcome) {
  switch (Request.Command) {
    case TControlCommand::Status: {
      json Receivers = json::array();
      for (TControlTarget* Target : Chosen(Request, Host)) Receivers.push_back(StatusOf(*Target));
      json Result = json::object();
      Result["receivers"] = std::move(Receivers);
      return Result;
    }
    case TControlCommand::Fault: {
      const std::vector<TControlTarget*> Targets = Chosen(Request, Host);
      for (TControlTarget* Target : Targets) {
        if (!Target->Status().Connected)
          throw ECommandError{"endpoint " + Quoted(Target->Name()) + " is not connected"};
      }
      // A request carries either a fault start or a fault end; with no FaultStart, FaultEnd is
      // read.
      const bool Start = Request.FaultStart.has_value();
      const TFaultKind Kind = Start ? *Request.FaultStart : *Request.FaultEnd;
      std::string Text =
          "Control: fault " + std::string(FaultKindName(Kind)) + (Start ? " started" : " ended");
      // Example: a 30000 ms duration makes the entry "Control: fault <kind> started for 30 s."
      if (Request.FaultFor) Text += " for " + SecondsText(*Request.FaultFor);
      for (TControlTarget* Target : Targets) {
        // Here each target is logged before it is changed, unlike Move and Reply, which change
        // every target and then log.
        Target->ControlEntry("fault", Text + ".");
        Start ? Target->StartFault(Kind, Request.FaultFor) : Target->EndFault(Kind);
      }
      return Changed(Targets);
    }
    case TControlCommand::Pause:
    case TControlCommand::Resume: {
      const std::vector<TControlTarget*> Targets = Chosen(Request, Host);
      const bool Pause = Request.Command == TControlCommand::Pause;
      for (TControlTarget* Target : Targets) {
        // Pause and Resume have no precondition and log under the request's own command name.
        Pause ? Target->Pause() : Target->Resume();
        Target->ControlEntry(Request.Name,
                             Pause ? "Control: stream paused." : "Control: stream resumed.");
      }
      return Changed(Targets);
    }
    case TControlCommand::Move: {
      const std::vector<TControlTarget*> Targets = Chosen(Request, Host);
      for (TControlTarget* Target : Targets) {
        const std::string Why = Target->CannotMove();
        if (!Why.empty())
          throw ECommandError{"endpoint " + Quoted(Target->Name()) + " cannot move: " + Why};
      }
      // Every target passed CannotMove above, so none is moved if any one cannot be.
      for (TControlTarget* Target : Targets) Target->Move(Request.Move);
      LogEach(Targets, "move", MoveText(Request.Move));
      return Changed(Targets);
    }
    case TControlCommand::Reply: {
      const std::vector<TControlTarget*> Targets = Chosen(Request, Host);
      for (TControlTarget* Target : Targets) Target->ChangeReply(Request.Reply);
      LogEach(Targets, "reply", ReplyText(Request.Reply));
      return Changed(Targets);
    }
    case TControlCommand::Scenario: {
      const std::vector<TControlTarget*> Targets = Chosen(Request, Host);
      // The file loads only after the names resolve, so an unknown endpoint is reported before a
      // file error; one loaded scenario is shared by every target.
      const TScenarioLoad Load = Host.LoadScenario(Request.File);
      if (!Load) throw ECommandError{Load.Error};
      for (TControlTarget* Target : Targets) Target->PlayScenario(Load.Scenario);
      LogEach(Targets, "scenario",
              "Control: scenario " + Load.Scenario->Name + " from " + Request.File +
                  " takes over at the next message.");
      json Result = Changed(Targets);
      Result["scenario"] = Load.Scenario->Name;
      return Result;
    }
    case TControlCommand::Mark: {
      const std::vector<TControlTarget*> Targets = Chosen(Request, Host);
      LogEach(Targets, "mark", "Mark: " + Request.Text);
      return Changed(Targets);
    }
    case TControlCommand::Watch: {
      const std::vector<TControlTarget*> Targets = Chosen(Request, Host);
      // The flag is set only after Chosen succeeds, and the caller acts on it after the response.
      Outcome.Watch = true;
      if (Request.Endpoints) {
        // With no endpoints named, WatchEndpoints stays empty, which means every endpoint.
        for (TControlTarget* Target : Targets) Outcome.WatchEndpoints.push_back(Target->Name());
      }
      return Changed(Targets);
    }
    case TControlCommand::Stop: {
      const std::vector<TControlTarget*> Targets = Host.Targets();
      LogEach(Targets, "stop", "Control: stop.");
      Outcome.Stop = true;
      return json::object();
    }
  }
  return json::object();
}

}  // namespace

TControlOutcome HandleControlLine(std::string_view Line, TControlHost& Host) {
  TControlOutcome Outcome;
  const TParsedRequest Parsed = ParseControlRequest(Line);
  // A line that does not parse is answered with an error under whatever id the parser recovered,
  // and no command runs.
  if (!Parsed.Request) {
    Outcome.Response = ErrorResponse(Parsed.Id, Parsed.Error);
    return Outcome;
  }
  try {
    const json Result = Execute(*Parsed.Request, Host, Outcome);
    Outcome.Response = OkResponse(Parsed.Id, Result);
  } catch (const ECommandError& Error) {
    // Reset so that an error response never carries flags set before the throw.
    Outcome = TControlOutcome();
    Outcome.Response = ErrorResponse(Parsed.Id, Error.Message);
  }
  return Outcome;
}
