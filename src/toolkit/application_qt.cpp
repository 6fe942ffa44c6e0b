// The application object on Qt. TApplication::Run lives with the form
// (form_qt.cpp), which knows how a form is shown.
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include "toolkit/application.h"
#include "toolkit/form_qt.h"
#include "toolkit/post_queue.h"

TApplication* Application = nullptr;

struct TApplication::Impl {
  Impl(int& argc, char** argv) : App(argc, argv) {}
  QApplication App;
  // Wakes are queued calls on this object of the window thread; deleting it
  // drops those still queued.
  std::unique_ptr<QObject> PostTarget = std::make_unique<QObject>();
};

TApplication::TApplication(int& argc, char** argv)
    : FPosts(std::make_shared<TPostQueue>()), FImpl(std::make_unique<Impl>(argc, argv)) {
  QApplication::setApplicationName(QString::fromStdString(Title()));
  QObject* Target = FImpl->PostTarget.get();
  TPostQueue* Posts = FPosts.get();
  FPosts->Wake = [Target, Posts] {
    return QMetaObject::invokeMethod(
        Target, [Posts] { Posts->RunNext(); }, Qt::QueuedConnection);
  };
  FPosts->Open = true;
  Application = this;
  InstallEventHooks();
}

TApplication::~TApplication() {
  FPosts->Close();
  FImpl->PostTarget.reset();
  if (Application == this) {
    Application = nullptr;
    RemoveEventHooks();
  }
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // What those events posted in turn (a scroll area showing its bar for a
  // new range, say) is pending now too, as on Windows, where the loop runs
  // until the queue is empty.
  QCoreApplication::sendPostedEvents();
}

void TApplication::ShowErrorBox(const std::string& Message) {
  QMessageBox Box(QMessageBox::Critical, QString::fromStdString(Title()), ToDisplayString(Message),
                  QMessageBox::Ok);
  Box.exec();
}

std::string TApplication::Title() const {
  return "gnss-emulator";
}
