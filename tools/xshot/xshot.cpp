// xshot: saves the whole X display as a PNG, for screenshots of the programs under Xvfb.
//   xshot OUT.png       (the display is $DISPLAY)
//   xshot --version

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>

#include "common/Version.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(tarvo::VersionText("xshot").c_str(), stdout);
    return 0;
  }
  if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc == 2 ? stdout : stderr,
                 "Usage: xshot OUT.png | --help | --version  (grabs the display $DISPLAY)\n");
    return argc == 2 ? 0 : 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "xshot: no screen\n");
    return 1;
  }
  const QPixmap shot = screen->grabWindow(0);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "xshot: could not grab or save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
