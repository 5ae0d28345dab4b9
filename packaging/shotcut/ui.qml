import QtQuick 2.12
import QtQuick.Controls 2.12

// The filter has no settings; its panel says what it does.
Item {
    width: 350
    height: 60

    Label {
        anchors.fill: parent
        anchors.margins: 8
        wrapMode: Text.WordWrap
        text: "A grey map of how far one colour rises above the other two: a matte for keying. No settings."
    }
}
