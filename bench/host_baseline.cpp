// Baseline of the host benchmarks: the smallest Qt WebEngine program that does what the start of
// zavo does for the user: one hidden 760 x 540 web view loading one tiny page. Built by the
// benchmark scripts; not part of the product.
#include <QApplication>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QWebEngineView view;
  view.resize(760, 540);
  view.setUrl(QUrl(QStringLiteral("data:text/html,<main data-testid=\"route-baseline\">baseline</main>")));
  return app.exec();
}
