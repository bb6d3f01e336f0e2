#include "products_main.h"

#include "products.h"
#include "res_images.h"
#include "widgets/wMain.h"

#include <QApplication>

#include <functional>
#include <memory>
#include <utility>

namespace {

// PRODUCT and PROFILE live until the process ends; the record must outlive
// the profile that keeps it, so it is declared before it.
std::unique_ptr<Base> product;
Profile::Record profile_dict;
std::unique_ptr<Profile> profile;

// Qt keeps referring to the argument count and list for the application's
// whole life.
int qt_argc = 0;
char* qt_argv[] = {nullptr};

} // namespace

void products::main(const QString& name)
{
    QApplication app(qt_argc, qt_argv);

    // Tried in this order; a class whose name differs is never constructed.
    const std::pair<QString, std::function<std::unique_ptr<Base>()>> classes[] = {
        {Pictavo::class_name, [] { return std::make_unique<Pictavo>(); }},
        {Tersalo::class_name, [] { return std::make_unique<Tersalo>(); }},
    };
    for (const auto& [class_name, make] : classes) {
        if (class_name == name) {
            product = make();
            break;
        }
    }
    PRODUCT = product.get();
    if (!PRODUCT)
        return;

    // The Documents folder is looked up again here.
    profile_dict = Profile::Record::object();
    profile_dict["output_path"] = PRODUCT->output_path().toStdString();
    profile = std::make_unique<Profile>(*PRODUCT, profile_dict);
    PROFILE = profile.get();

    res_images::qInitResources();

    WMain window;
    window.show();
    QApplication::exec();
}
