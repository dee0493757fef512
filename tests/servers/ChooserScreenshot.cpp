// Renders the chooser, filled from a sample server list, into a PNG file:
//   QT_QPA_PLATFORM=offscreen QT_FONT_DPI=144 servers_chooser_screenshot out.png
// The chooser-screenshots build target runs it for docs/chooser-96dpi.png and chooser-144dpi.png.
#include "servers/frmServerIP.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QListWidget>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

// The sample list has no unknown lines, so a box here means the sample is broken.
class ReportingWindow : public patchmere::WindowInterface {
public:
    void setStatus(const std::string&) override {}
    void setProgress(int value) override { m_progress = value; }
    int progress() const override { return m_progress; }
    // Nobody can press a button in an offscreen run, so the box goes to stderr and is answered at
    // once.
    patchmere::MessageAnswer showMessage(const patchmere::MessageBox& box) override {
        std::fprintf(stderr, "unexpected box: %s\n", box.text.c_str());
        return patchmere::MessageAnswer::Ok;
    }

private:
    int m_progress = 0;
};

// Alpha gives no port and is the default entry, Beta has a port of its own, and Gamma brings the
// longest description.
const char* const sampleList =
    "; game servers\r\n"
    "NAME=Alpha\r\nDESCRIPTION=Main world\r\nIP=192.0.2.10\r\n;;;VERSION2\r\nDEFAULT\r\n"
    "NAME=Beta\r\nDESCRIPTION=Test world\r\nIP=192.0.2.20\r\nPORT=6016\r\n"
    "NAME=Gamma\r\nDESCRIPTION=Player-versus-player world\r\nIP=192.0.2.30\r\n";

} // namespace

// Returns 2 for a wrong call, 1 when the sample list or the picture cannot be written, and 0
// otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out.png>\n", argv[0]);
        return 2;
    }
    // QApplication picks its platform plugin while it is constructed, so the variable must be set
    // before that. A value already in the environment wins.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    QTemporaryDir folder;
    QFile ini(folder.filePath(QStringLiteral("connect.ini")));
    if (!folder.isValid() || !ini.open(QIODevice::WriteOnly) || ini.write(sampleList) < 0) {
        std::fprintf(stderr, "cannot write the sample server list\n");
        return 1;
    }
    // QFile buffers its writes; closing it puts the whole list on disk before Load reads it.
    ini.close();

    // Declared before the chooser that is given it, so it is destroyed after it.
    ReportingWindow boxes;
    patchmere::frmServerIP chooser(folder.path().toStdString(), boxes);
    chooser.Load();
    chooser.show();
    chooser.findChild<QListWidget*>(QStringLiteral("List1"))->setCurrentRow(0);
    // Handles the events still queued by showing the window and selecting the row before the
    // picture is taken.
    QApplication::processEvents();

    const QPixmap picture = chooser.grab();
    // The format is given explicitly, so the file is a PNG whatever its extension.
    if (!picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    // The pixmap's width and height count device pixels, so at a ratio above 1 they exceed the
    // window's logical size.
    std::printf("%s: %dx%d pixels (device pixel ratio %.2f, logical %d dpi), font %s %.2f pt\n", argv[1],
                picture.width(), picture.height(), picture.devicePixelRatio(), chooser.logicalDpiX(),
                chooser.font().family().toLocal8Bit().constData(), chooser.font().pointSizeF());
    return 0;
}
