// The Info window: the program's title, version and the satellites it serves, its maker, a picture
// of a satellite and a disclaimer. It holds no data of the decoder and changes nothing.
#pragma once

class QWidget;

namespace orvanel {

// Shows the one Info window beside the main window, not modal. While it is open the same window
// comes to the front; once closed it is gone, and the next call makes it anew.
void ShowInfoWindow(QWidget* mainWindow);

}  // namespace orvanel
