// Saves a picture of the whole screen as a PNG file. scripts/screenshots runs
// it on the X server where it drives the program.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: grab-screen <file.png>\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
    if (shot.isNull() || !shot.save(file, "PNG")) {
        std::fprintf(stderr, "grab-screen: cannot take or save the picture\n");
        return 1;
    }
    return 0;
}
