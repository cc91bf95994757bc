// The program's entry: the application object titled "Vistrel 2.0", the forms made at
// start-up, the message loop. Settings are kept in the per-user settings file; the imaging
// library and the stage are the simulated bench.

#include "Forms.h"
#include "Main.h"

#include <QScreen>

#include <exception>

// The stand-in for enabled floating-point faults, named here once.
// Floating-point faults: the program's arithmetic is to run with the invalid-operation,
// division-by-zero and overflow faults enabled, so that such a fault becomes an error the
// default handler shows while the program goes on. Here the processor's faults stay masked,
// as the platform starts them: an enabled fault is a SIGFPE, which cannot become an
// exception reaching that handler, and the libraries underneath (Qt and its plugins) compute
// with infinities and NaNs they expect to pass quietly. What stands in for the enabled faults
// are the guards of the program's own computations: where a division, a square root or a sum
// could fault, its operands are tested first and an EAppError with a message is raised (the
// default handler shows it), or the value defined for that case is given.
int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    try {
        app.SetTitle("Vistrel 2.0");
        CreateStartupForms();
        // The restored size fills the screen too, for window systems that do not maximise.
        if (const QScreen* screen = MainForm->screen())
            MainForm->setGeometry(screen->availableGeometry());
        MainForm->showMaximized();
        app.exec();
    } catch (const std::exception& e) {
        app.ShowException(e);
    }
    app.DestroyForms();
    return 0;
}
