// The application object: owns the message loop of the window thread and the
// default error box.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "toolkit/event_errors.h"

class TForm;

// Hands a function to the window thread, from any thread: see
// TApplication::Poster.
using TWindowPoster = std::function<void(std::function<void()> Work)>;

class TApplication {
 public:
  // Initialises the platform's window system. Exactly one exists per process;
  // it is reachable through Application while it lives.
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Shows MainForm and handles events until it is closed.
  void Run(TForm& MainForm);

  // Handles the events that are pending now, then returns without waiting.
  void ProcessMessages();

  // Runs Work on the window thread, after every function posted before it,
  // once the message loop gets to it (a modal box's loop included). From any
  // thread; never waits. An exception that escapes Work goes to
  // HandleException. Work that has not run when the application object ends
  // is destroyed unrun.
  void Post(std::function<void()> Work);
  // Post as a function that may outlive the application object: another
  // thread keeps it, and what it is given once the application has gone is
  // dropped.
  TWindowPoster Poster() const;

  // The default error display: a modal box titled with Title(), with a stop
  // icon, an OK button and the message followed by a full stop. Called for
  // every exception that escapes an event handler; the program then goes on.
  void HandleException(const std::exception& Error);
  // When set, HandleException passes every error here instead of showing the
  // box. The program leaves it empty; tests watch errors through it.
  std::function<void(const std::exception& Error)> OnException;

  // The program's name, shown where the platform shows an application title.
  std::string Title() const;

  struct Impl;
  struct TPostQueue;  // post_queue.h

 private:
  // The error box for events, from the application object's creation to its
  // end.
  static void InstallEventHooks();
  static void RemoveEventHooks();
  // The box itself, by the backend: Message is shown as every other text of
  // the window is (controls_text.h), since messages quote texts of bytes.
  void ShowErrorBox(const std::string& Message);

  // Where posted functions wait, shared with every poster handed out; closed
  // before the window system ends.
  std::shared_ptr<TPostQueue> FPosts;

  std::unique_ptr<Impl> FImpl;
};

extern TApplication* Application;

// HandleCurrentException (event_errors.h) hands the exception being handled
// to Application->HandleException while the application object lives.
