// File > Settings...: a field for every conf.ini key, made from the key table, each checked as the
// program reads it, with the reason beside a value it refuses; and whether the window starts when
// the user logs in, which the session's own entry holds rather than conf.ini.
#pragma once

#include <QDialog>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings_keys.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace orvanel {

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // `values`: what the file sets now; `inForce`: the settings in force, shown greyed in an empty
  // field; `file`: the conf.ini read ("" when none).
  SettingsDialog(std::vector<std::pair<std::string, std::string>> values, const Settings& inForce,
                 const std::string& file, QWidget* parent = nullptr);

  // The keys whose value the user changed.
  std::vector<SettingChange> Changes() const;
  // Whether the window is to start at log-in, when the user changed it; nullopt when not.
  std::optional<bool> StartWithSessionChange() const;

 private:
  struct Field {
    const SettingKey* key = nullptr;
    std::string before;  // as the file sets it, "" when not set
    QLineEdit* edit = nullptr;
    QComboBox* choice = nullptr;  // YES/NO keys
    QLabel* problem = nullptr;
  };
  std::string ValueOf(const Field& field) const;
  void Recheck();

  std::vector<Field> fields_;
  QLabel* summary_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QCheckBox* startWithSession_ = nullptr;
  bool startedWithSession_ = false;  // as the entry said when the dialog opened
};

}  // namespace orvanel
