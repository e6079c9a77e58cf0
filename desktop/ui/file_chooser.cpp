#include "desktop/ui/file_chooser.h"

#include <QFileDialog>
#include <QObject>
#include <QStringList>
#include <memory>
#include <mutex>

#include "desktop/ui/app.h"

namespace desktop::ui {

namespace {

std::mutex answer_mu;
std::function<std::optional<ChosenFiles>(const FileChoice&)>& answerer() {
  static std::function<std::optional<ChosenFiles>(const FileChoice&)> f;
  return f;
}

std::function<std::optional<std::string>(const SavePathChoice&)>& save_answerer() {
  static std::function<std::optional<std::string>(const SavePathChoice&)> f;
  return f;
}

}  // namespace

void answer_save_paths_with(
    std::function<std::optional<std::string>(const SavePathChoice&)> answer) {
  std::lock_guard lock(answer_mu);
  save_answerer() = std::move(answer);
}

OneShot<std::string> choose_save_path(App& app, const SavePathChoice& choice) {
  auto [sender, receiver] = oneshot<std::string>(app.foreground());
  std::function<std::optional<std::string>(const SavePathChoice&)> answer;
  {
    std::lock_guard lock(answer_mu);
    answer = save_answerer();
  }
  if (answer) {
    if (auto path = answer(choice)) sender.send(std::move(*path));
    return std::move(receiver);
  }
  auto* dialog = new QFileDialog();
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  if (!choice.start_folder.empty())
    dialog->setDirectory(QString::fromStdString(choice.start_folder));
  dialog->selectFile(QString::fromStdString(choice.suggested_name));
  auto keep = std::make_shared<std::optional<Sender<std::string>>>(std::move(sender));
  QObject::connect(dialog, &QFileDialog::fileSelected, [keep](const QString& file) {
    if (!*keep) return;
    (*keep)->send(file.toStdString());
    keep->reset();
  });
  QObject::connect(dialog, &QFileDialog::finished, [keep](int) { keep->reset(); });
  dialog->open();
  return std::move(receiver);
}

void answer_file_choices_with(std::function<std::optional<ChosenFiles>(const FileChoice&)> answer) {
  std::lock_guard lock(answer_mu);
  answerer() = std::move(answer);
}

QFileDialog* file_choice_dialog(const FileChoice& choice) {
  auto* dialog = new QFileDialog();
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (choice.files_only) {
    dialog->setFileMode(choice.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  } else {
    // Qt's dialog takes one folder at a time.
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
  }
  dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(choice.confirm_label));
  return dialog;
}

OneShot<ChosenFiles> choose_files(App& app, const FileChoice& choice) {
  auto [sender, receiver] = oneshot<ChosenFiles>(app.foreground());
  std::function<std::optional<ChosenFiles>(const FileChoice&)> answer;
  {
    std::lock_guard lock(answer_mu);
    answer = answerer();
  }
  if (answer) {
    if (auto files = answer(choice)) sender.send(std::move(*files));
    return std::move(receiver);
  }
  // Not modal to the loop: the answer arrives through the one-shot, and a
  // closed dialog without a choice drops the sender (none).
  QFileDialog* dialog = file_choice_dialog(choice);
  auto keep = std::make_shared<std::optional<Sender<ChosenFiles>>>(std::move(sender));
  QObject::connect(dialog, &QFileDialog::filesSelected, [keep](const QStringList& files) {
    if (!*keep) return;
    ChosenFiles out;
    for (const QString& f : files) out.push_back(f.toStdString());
    (*keep)->send(std::move(out));
    keep->reset();
  });
  QObject::connect(dialog, &QFileDialog::finished, [keep](int) { keep->reset(); });
  dialog->open();
  return std::move(receiver);
}

}  // namespace desktop::ui
