#include "host/desktop/single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QVariantMap>

namespace host {

namespace {

constexpr const char* kPath = "/org/ordav/Ordav";
constexpr const char* kInterface = "org.freedesktop.Application";
// A desktop that holds the name but does not answer this soon is taken to be stuck;
// the person gets a desktop of their own rather than nothing.
constexpr int kAnswerWithinMs = 5000;

// An X display's own name: the screen after the display's number is the same display,
// and "unix:0" is ":0".
QString x_display(QString display) {
  const qsizetype colon = display.lastIndexOf(':');
  if (colon < 0) return display;
  const qsizetype dot = display.indexOf('.', colon);
  if (dot >= 0) display.truncate(dot);
  if (display.startsWith("unix:")) display.remove(0, 4);
  return display;
}

}  // namespace

QString instance_name(const QString& kind, const QString& display) {
  if (kind.isEmpty() || display.isEmpty()) return {};
  QString element = kind;
  element += '_';
  for (const char ch : (kind == "x11" ? x_display(display) : display).toUtf8()) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9')) {
      element += QChar(byte);
    } else {
      element += QString("_%1").arg(byte, 2, 16, QChar('0'));
    }
  }
  return "org.ordav.Ordav." + element;
}

DisplayName current_display() {
  const QString platform = QGuiApplication::platformName();
  if (platform == "xcb") {
    // Qt's -display option wins over DISPLAY; the application keeps what it opened.
    QString display = qEnvironmentVariable("DISPLAY");
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-display" || args[i] == "--display") display = args[i + 1];
    }
    return {"x11", display};
  }
  if (platform.startsWith("wayland")) {
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY", "wayland-0");
    return {"wayland", display};
  }
  return {};
}

QString startup_token() {
  QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
  if (token.isEmpty()) token = qEnvironmentVariable("DESKTOP_STARTUP_ID");
  return token;
}

// The running desktop's side: answers Activate on the GUI thread. Open and
// ActivateAction are not offered (the desktop opens no files and has no actions), so
// the bus answers them as unknown.
class RunningInstance::Answer final : public QDBusVirtualObject {
 public:
  explicit Answer(RunningInstance& owner) : owner_(owner) {}

  QString introspect(const QString&) const override {
    return QString(
               "<interface name=\"%1\">"
               "<method name=\"Activate\"><arg type=\"a{sv}\" name=\"platform_data\" "
               "direction=\"in\"/></method>"
               "</interface>")
        .arg(kInterface);
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != kInterface ||
        message.member() != "Activate" || message.signature() != "a{sv}")
      return false;
    const QVariantMap data = qdbus_cast<QVariantMap>(message.arguments().value(0));
    QString token = data.value("activation-token").toString();
    if (token.isEmpty()) token = data.value("desktop-startup-id").toString();
    connection.send(message.createReply());
    if (owner_.on_activate) owner_.on_activate(token);
    return true;
  }

 private:
  RunningInstance& owner_;
};

RunningInstance::RunningInstance() = default;

RunningInstance::~RunningInstance() {
  if (claimed_.isEmpty()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterObject(kPath);
  bus.unregisterService(claimed_);
}

RunningInstance::Claim RunningInstance::claim(const QString& name, const QString& token) {
  if (name.isEmpty()) return {Outcome::Alone, "no display to share"};
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return {Outcome::Alone, "no session bus (" + bus.lastError().message() + ")"};
  // The answer is in place before the name is ours, so that a start that finds the
  // name finds the answer too.
  answer_ = std::make_unique<Answer>(*this);
  if (!bus.registerVirtualObject(kPath, answer_.get())) {
    answer_.reset();
    return {Outcome::Alone, "the bus refused the object " + QString(kPath)};
  }
  // Twice: a holder that ends between our claim and our call leaves the name free.
  QString why;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
      why = "the bus refused the name " + name + " (" + reply.error().message() + ")";
      break;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
      claimed_ = name;
      return {Outcome::Claimed, {}};
    }
    QDBusMessage call = QDBusMessage::createMethodCall(name, kPath, kInterface, "Activate");
    QVariantMap data;
    if (!token.isEmpty()) {
      data.insert("desktop-startup-id", token);
      data.insert("activation-token", token);
    }
    call << data;
    const QDBusMessage answer = bus.call(call, QDBus::Block, kAnswerWithinMs);
    if (answer.type() == QDBusMessage::ReplyMessage) {
      bus.unregisterObject(kPath);
      answer_.reset();
      return {Outcome::Forwarded, {}};
    }
    why = "the desktop already running did not answer (" + answer.errorMessage() + ")";
    if (answer.errorName() != "org.freedesktop.DBus.Error.ServiceUnknown") break;
  }
  bus.unregisterObject(kPath);
  answer_.reset();
  return {Outcome::Alone, why};
}

}  // namespace host
