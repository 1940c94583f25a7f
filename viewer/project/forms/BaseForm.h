#pragma once
// The base of every project form: its part of the project file (the head), its settings-file
// template, docking onto a page of the project window, showing and activation.

#include <QRect>
#include <QWidget>

#include <cstdint>
#include <string>

class QMenu;
class QAction;

namespace tarvo {
class IniFile;
class TDocStream;
}  // namespace tarvo

namespace tarvo::viewer {

class IFormHost;

inline constexpr std::uint8_t kWorkFormKind = 0;
inline constexpr std::uint8_t kGraphFormKind = 1;
inline constexpr std::uint8_t kVisionFormKind = 2;

// Window styles of the head: an ordinary window, or one that stays on top.
inline constexpr std::uint8_t kStyleNormal = 0;
inline constexpr std::uint8_t kStyleStayOnTop = 3;

class TBaseForm : public QWidget {
  Q_OBJECT

 public:
  TBaseForm(IFormHost& host, std::uint8_t formKind, QWidget* parent = nullptr);
  ~TBaseForm() override;

  std::uint8_t FormKind() const { return FFormKind; }
  // The visibility read from the project file; the project window applies it after the load.
  bool StoredVisible() const { return FStoredVisible; }
  void SetStoredVisible(bool value) { FStoredVisible = value; }
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  std::uint8_t WindowStyle() const { return FWindowStyle; }
  void SetWindowStyle(std::uint8_t style);
  // The section of the settings file: the class name ("TWorkForm", "TVisionForm").
  virtual const char* SettingsSection() const = 0;

  // The kind byte and the head, then the form's own part.
  virtual void SaveToStream(TDocStream& stream) const;
  // Everything after the kind byte, which the loader has read to create the form.
  virtual void LoadFromStream(TDocStream& stream);
  // Called by the owner before it destroys the form, never from the destructor.
  virtual void SaveSettings(IniFile& ini) const;
  // Only for a form created new in a project.
  virtual void LoadSettings(IniFile& ini);
  // Once for every form after the whole project has been read.
  virtual void AfterLoad() {}

  // Docked: undock, else dock (the project window moves the form).
  void ToggleDock();
  bool Docked() const;
  void SetFormVisible(bool visible);
  void ShowForm();

  // The normal (restored) rectangle: stored in the head and in the settings.
  QRect NormalRect() const;
  void SetNormalRect(const QRect& rect);

  // The popup menu and its one item; its caption follows the docking on every request.
  QMenu* MainPUM() const { return FMainPUM; }
  QAction* MoveWindowM() const { return FMoveWindowM; }
  // Sets MoveWindowM's caption as a context-menu request does.
  void UpdateMoveWindowCaption();

 protected:
  IFormHost& Host;

  // The head after the kind byte.
  void SaveHead(TDocStream& stream) const;
  void LoadHead(TDocStream& stream);

  bool Maximized() const;

  bool event(QEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  // What a close request does besides being refused; nothing for the base.
  virtual void CloseRequested() {}

 private:
  std::uint8_t FFormKind;
  bool FStoredVisible = true;
  std::uint8_t FWindowStyle = kStyleNormal;
  QMenu* FMainPUM;
  QAction* FMoveWindowM;
  // The last normal rectangle of the free window; what a docked form keeps as its own.
  QRect FNormalRect;
};

}  // namespace tarvo::viewer
