#include "ui/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/autostart.h"
#include "ui/form_layout.h"
#include "ui/path_text.h"

namespace orvanel {
namespace {

QString Named(std::string_view prefix, std::string_view key) {
  return QString::fromLatin1(prefix) + QString::fromLatin1(key);
}

// Folders and files are paths as the file system spells them; the other values are UTF-8 text.
bool IsPath(const SettingKey& key) {
  return key.kind == SettingKind::Folder || key.kind == SettingKind::File;
}

QString ShownValue(const SettingKey& key, const std::string& value) {
  return IsPath(key) ? QtPath(value) : QString::fromStdString(value);
}

std::string StoredValue(const SettingKey& key, const QString& value) {
  return IsPath(key) ? CorePath(value) : value.toStdString();
}

}  // namespace

SettingsDialog::SettingsDialog(std::vector<std::pair<std::string, std::string>> values,
                               const Settings& inForce, const std::string& file, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QString::fromLatin1(layout::settings::kDialog));
  setWindowTitle(QStringLiteral("Settings"));
  auto* outer = new QVBoxLayout(this);
  auto* where = new QLabel(this);
  where->setWordWrap(true);
  where->setText(file.empty() ? QStringLiteral("No conf.ini was found: saving makes one.")
                              : QStringLiteral("Read from %1").arg(QtPath(file)));
  outer->addWidget(where);

  // The fields scroll, so that the buttons stay on a screen lower than the dialog (a laptop's
  // 768 pixels less a taskbar and a title bar).
  auto* fields = new QWidget;
  auto* grid = new QGridLayout(fields);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(1, 1);
  grid->setColumnMinimumWidth(1, 260);
  grid->setColumnMinimumWidth(2, 200);

  int row = 0;
  for (const SettingKey& key : SettingKeys()) {
    Field field;
    field.key = &key;
    const auto set = std::find_if(values.begin(), values.end(),
                                  [&key](const auto& entry) { return entry.first == key.key; });
    if (set != values.end()) field.before = set->second;
    const QString inForceText = ShownValue(key, key.inForce(inForce));
    const QString note = QString::fromLatin1(key.note.data(), qsizetype(key.note.size()));

    auto* label = new QLabel(
        QString::fromLatin1(key.label.data(), qsizetype(key.label.size())) + QLatin1Char(':'),
        this);
    label->setToolTip(QString::fromLatin1(key.key.data(), qsizetype(key.key.size())));
    grid->addWidget(label, row, 0);
    auto* cell = new QHBoxLayout;
    if (key.kind == SettingKind::YesNo) {
      field.choice = new QComboBox(this);
      field.choice->setObjectName(Named(layout::settings::kFieldPrefix, key.key));
      field.choice->addItem(QStringLiteral("Not set (%1)").arg(inForceText), QString());
      field.choice->addItem(QStringLiteral("YES"), QStringLiteral("YES"));
      field.choice->addItem(QStringLiteral("NO"), QStringLiteral("NO"));
      const int index = field.before.empty() ? 0
                        : QString::fromStdString(field.before)
                                    .compare(QStringLiteral("YES"), Qt::CaseInsensitive) == 0
                            ? 1
                            : 2;
      field.choice->setCurrentIndex(index);
      field.choice->setToolTip(note);
      connect(field.choice, &QComboBox::currentIndexChanged, this, &SettingsDialog::Recheck);
      cell->addWidget(field.choice, 1);
    } else {
      field.edit = new QLineEdit(ShownValue(key, field.before), this);
      field.edit->setObjectName(Named(layout::settings::kFieldPrefix, key.key));
      field.edit->setPlaceholderText(inForceText);
      field.edit->setToolTip(note);
      field.edit->setClearButtonEnabled(true);
      connect(field.edit, &QLineEdit::textChanged, this, &SettingsDialog::Recheck);
      cell->addWidget(field.edit, 1);
      if (key.secret) {
        // Masked, as someone may look over the shoulder; shown on request.
        field.edit->setEchoMode(QLineEdit::Password);
        auto* show = new QCheckBox(QStringLiteral("Show"), this);
        show->setObjectName(Named(layout::settings::kShowSecretPrefix, key.key));
        QLineEdit* edit = field.edit;
        connect(show, &QCheckBox::toggled, this, [edit](bool on) {
          edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        });
        cell->addWidget(show);
      }
      if (key.kind == SettingKind::Folder || key.kind == SettingKind::File) {
        const bool folder = key.kind == SettingKind::Folder;
        auto* browse = new QPushButton(QStringLiteral("..."), this);
        browse->setToolTip(folder ? QStringLiteral("Choose the folder")
                                  : QStringLiteral("Choose the file"));
        browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 16);
        QLineEdit* edit = field.edit;
        // IMAGE_PATH is put before the file name as it is.
        const bool prefix = folder && key.key == "IMAGE_PATH";
        connect(browse, &QPushButton::clicked, this, [this, edit, folder, prefix] {
          const QString start = edit->text().isEmpty() ? edit->placeholderText() : edit->text();
          QString chosen =
              folder ? QFileDialog::getExistingDirectory(this, QStringLiteral("Folder"), start)
                     : QFileDialog::getOpenFileName(this, QStringLiteral("File"), start);
          if (chosen.isEmpty()) return;
          if (prefix && !chosen.endsWith(QLatin1Char('/'))) chosen += QLatin1Char('/');
          edit->setText(QDir::toNativeSeparators(chosen));
        });
        cell->addWidget(browse);
      }
    }
    grid->addLayout(cell, row, 1);
    field.problem = new QLabel(this);
    field.problem->setObjectName(Named(layout::settings::kProblemPrefix, key.key));
    field.problem->setWordWrap(true);
    QPalette red = field.problem->palette();
    red.setColor(QPalette::WindowText, QColor(176, 0, 0));
    field.problem->setPalette(red);
    grid->addWidget(field.problem, row, 2);
    fields_.push_back(field);
    ++row;
  }

  // The session's entry is the truth: one the user deleted shows unticked.
  startedWithSession_ = platform::StartsWithSession();
  startWithSession_ = new QCheckBox(QStringLiteral("Start Orvanel when I log in"), this);
  startWithSession_->setObjectName(QString::fromLatin1(layout::settings::kStartWithSession));
  startWithSession_->setChecked(startedWithSession_);
  startWithSession_->setToolTip(
      QStringLiteral("Kept in %1, not in conf.ini. With \"Reconnect at start\" in File > Connect "
                     "to TNC..., the window receives again after a restart.")
          .arg(QtPath(platform::SessionStartPlace())));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QString::fromLatin1(layout::settings::kFieldsScroll));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(fields);
  outer->addWidget(scroll, 1);

  summary_ = new QLabel(this);
  summary_->setObjectName(QString::fromLatin1(layout::settings::kSummary));
  summary_->setWordWrap(true);
  outer->addWidget(summary_);

  buttons_ = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  buttons_->button(QDialogButtonBox::Save)
      ->setObjectName(QString::fromLatin1(layout::settings::kSaveButton));
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Beside the buttons, to keep the dialog low.
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(startWithSession_);
  bottom->addStretch(1);
  bottom->addWidget(buttons_);
  outer->addLayout(bottom);
  Recheck();

  // Every field in view where the screen allows, else as many as fit with room for the title bar.
  const QSize whole = fields->sizeHint();
  scroll->setMinimumWidth(whole.width() + scroll->verticalScrollBar()->sizeHint().width());
  scroll->setMinimumHeight(whole.height());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    constexpr int kTitleRoom = 40;
    const int room = screen->availableGeometry().height() - kTitleRoom;
    const int tooTall = sizeHint().height() - room;
    if (tooTall > 0) scroll->setMinimumHeight(std::max(80, whole.height() - tooTall));
  }
}

std::string SettingsDialog::ValueOf(const Field& field) const {
  if (field.choice != nullptr) return field.choice->currentData().toString().toStdString();
  return StoredValue(*field.key, field.edit->text().trimmed());
}

void SettingsDialog::Recheck() {
  bool refused = false;
  LiveSettings live;
  for (const Field& field : fields_) {
    const std::string value = ValueOf(field);
    const std::string problem = SettingProblem(*field.key, value);
    field.problem->setText(QString::fromStdString(problem));
    // A reason of two lines makes its row taller rather than being cut off.
    field.problem->setMinimumHeight(
        problem.empty() ? 0 : field.problem->heightForWidth(std::max(field.problem->width(), 200)));
    refused = refused || !problem.empty();
    if (field.key->key == "FORWARD_URL") live.forwardUrl = value;
    if (field.key->key == "CALLSIGN") live.callsign = value;
    if (field.key->key == "LATITUDE") live.latitude = value;
    if (field.key->key == "LONGITUDE") live.longitude = value;
  }
  // Forwarding needs its four keys together; the file may still be saved without them.
  const std::string forwarding = refused ? std::string() : ForwardingProblem(live);
  summary_->setText(forwarding.empty() ? QString()
                                       : QString::fromStdString(forwarding) +
                                             QStringLiteral(": nothing is forwarded until then."));
  buttons_->button(QDialogButtonBox::Save)->setEnabled(!refused);
  buttons_->button(QDialogButtonBox::Save)
      ->setToolTip(refused ? QStringLiteral("A value is refused: its reason is beside it")
                           : QString());
}

std::optional<bool> SettingsDialog::StartWithSessionChange() const {
  const bool wanted = startWithSession_->isChecked();
  return wanted != startedWithSession_ ? std::optional<bool>(wanted) : std::nullopt;
}

std::vector<SettingChange> SettingsDialog::Changes() const {
  std::vector<SettingChange> changes;
  for (const Field& field : fields_) {
    const std::string value = ValueOf(field);
    if (value != field.before) changes.push_back({std::string(field.key->key), value});
  }
  return changes;
}

}  // namespace orvanel
