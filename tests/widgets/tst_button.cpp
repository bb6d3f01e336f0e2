// The widgets package's Button.
#include "widgets/button.h"

#include <QtTest>

class tst_button : public QObject {
    Q_OBJECT

private slots:
    void parentIsOptional();
};

void tst_button::parentIsOptional()
{
    // Built with no parent, a Button is a top-level window of its own; built with a parent, it is
    // a child QPushButton with empty text.
    const Button alone;
    QCOMPARE(alone.parentWidget(), nullptr);
    QVERIFY(alone.isWindow());

    QWidget window;
    // The window owns the child through the QObject tree, so this raw new is deleted with window
    // at the end of the scope.
    const auto* child = new Button(&window);
    QCOMPARE(child->parentWidget(), &window);
    QVERIFY(qobject_cast<const QPushButton*>(child));
    QCOMPARE(child->text(), QString());
}

QTEST_MAIN(tst_button)
#include "tst_button.moc"
