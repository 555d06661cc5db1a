// Writes the application icon for the hicolor theme: one of the XPM pixel maps, scaled
// by a whole factor with each pixel kept sharp, as PNG.
#include <QImage>
#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT.xpm FACTOR OUTPUT.png\n", argv[0]);
    return 2;
  }
  const QImage source(QString::fromLocal8Bit(argv[1]));
  const int factor = QString::fromLatin1(argv[2]).toInt();
  if (source.isNull() || factor < 1) {
    std::fprintf(stderr, "%s: cannot read %s or bad factor %s\n", argv[0], argv[1], argv[2]);
    return 1;
  }
  const QImage scaled =
      source.convertToFormat(QImage::Format_ARGB32)
          .scaled(source.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (!scaled.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[3]);
    return 1;
  }
  return 0;
}
