// The main window on a screen of twice the density (QT_SCALE_FACTOR=2): the same layout
// in device-independent pixels as on a standard screen, drawn with twice the pixels each
// way. The standard-screen reference comes from the layout probe, run at a scale of 1.
#include <QProcess>
#include <QTemporaryDir>

#include "shown_editor.h"
#include "window_layout.h"

using quill::testing::ShownEditor;

namespace {

// The share of the picture's 2 by 2 blocks of pixels that hold more than one colour:
// none at all in a picture drawn at the standard density and scaled up.
double detailedBlocks(const QImage& picture) {
  const QImage image = picture.convertToFormat(QImage::Format_RGB32);
  qint64 blocks = 0;
  qint64 detailed = 0;
  for (int y = 0; y + 1 < image.height(); y += 2)
    for (int x = 0; x + 1 < image.width(); x += 2) {
      ++blocks;
      const QRgb first = image.pixel(x, y);
      if (image.pixel(x + 1, y) != first || image.pixel(x, y + 1) != first ||
          image.pixel(x + 1, y + 1) != first)
        ++detailed;
    }
  return blocks == 0 ? 0 : static_cast<double>(detailed) / static_cast<double>(blocks);
}

}  // namespace

class HiDpiTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QVERIFY(quill::testing::noWindowLeftOpen()); }

  void twiceThePixelsAndTheSameLayout() {
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString standardPicture = work.filePath(QStringLiteral("standard.png"));
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("1"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(QUILL_LAYOUT_PROBE), {standardPicture});
    QVERIFY(probe.waitForFinished(60000));
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             probe.readAllStandardError().constData());
    const QStringList standardLayout =
        QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QImage standard(standardPicture);
    QVERIFY(!standard.isNull());

    ShownEditor shown;
    QVERIFY(shown.ready());
    QCOMPARE(shown.editor.devicePixelRatio(), 2.0);
    QCOMPARE(quill::testing::describeLayout(shown.editor), standardLayout);

    const QPixmap dense = shown.editor.grab();
    QCOMPARE(dense.devicePixelRatio(), 2.0);
    QCOMPARE(dense.size(), standard.size() * 2);
    QCOMPARE(dense.deviceIndependentSize(), QSizeF(standard.size()));
    // Drawn at the screen's density, not a standard picture scaled up: text and lines
    // use the finer pixels, so that many blocks of 2 by 2 pixels hold more than one colour.
    QVERIFY2(detailedBlocks(dense.toImage()) > 0.05, "drawn with the finer pixels");
  }
};

QTEST_MAIN(HiDpiTest)
#include "hidpi_test.moc"
