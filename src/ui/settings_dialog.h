// File > Settings...: a field for every conf.ini key, made from the key table, each checked as the
// program reads it, with the reason beside a value it refuses.
#pragma once

#include <QDialog>
#include <string>
#include <utility>
#include <vector>

#include "app/settings_keys.h"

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
};

}  // namespace orvanel
