#include "editor/AboutPage.h"

namespace tavrin
{

AboutPage::AboutPage()
{
    setName ("AboutPage");
}

AboutPage::~AboutPage() = default;

} // namespace tavrin
