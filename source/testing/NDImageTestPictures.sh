#!/bin/sh
# Makes the image tests' pictures and their references with ImageMagick, and the resource file
# that puts the test picture at ":/images/test.png". Arguments: output folder, rcc.
set -eu
out=$1
rcc=$2
rm -rf "$out"
mkdir -p "$out"
cd "$out"
# 40 x 20 in four colours, so that turning, flipping and stretching show.
convert -size 20x10 xc:'#ff0000' xc:'#00c000' +append \
        \( -size 20x10 xc:'#0000ff' xc:'#ffd000' +append \) -append +repage PNG32:quad.png
convert quad.png -negate PNG32:pressed.png
convert -size 20x10 xc:'#404040' xc:'#a0a0a0' +append \
        \( -size 20x10 xc:'#808080' xc:'#202020' +append \) -append +repage PNG32:disabled.png
# Left half transparent, right half magenta: laid over the pressed picture while held down.
convert -size 20x20 xc:none xc:'#ff00ff' +append +repage PNG32:held.png
# The drop-down arrow's pictures: only the hot-spot (18, 8, 20 x 12) is painted.
convert -size 40x20 xc:none -fill '#303030' -draw 'rectangle 18,8 37,19' PNG32:off.png
convert -size 40x20 xc:none -fill '#00ffff' -draw 'rectangle 18,8 37,19' PNG32:on.png
convert -size 40x20 xc:none PNG32:clear.png
cp quad.png test.png
convert pressed.png held.png -composite PNG32:pressed_held.png
convert quad.png -rotate 180 PNG32:quad_rotate180.png
convert quad.png -resize '80x80!' PNG32:quad_80x80.png
convert quad.png -resize '80x40!' PNG32:quad_80x40.png
convert quad.png -alpha set -channel A -evaluate multiply 0.5 +channel PNG32:quad_half.png
convert quad_half.png -background white -flatten PNG32:quad_half_on_white.png
convert disabled.png -alpha set -channel A -evaluate multiply 0.4 +channel PNG32:disabled_04.png
convert disabled_04.png -background white -flatten PNG32:disabled_04_on_white.png
cat > test.qrc <<'QRC'
<RCC><qresource prefix="/images"><file>test.png</file></qresource></RCC>
QRC
"$rcc" -binary test.qrc -o test.rcc
# The favourites pictures, each one flat colour so that a grab shows which was drawn where; under
# ":/images/FavoritesWindow-4-2014/" and ":/images/FavoritesWindow/" in favorites.rcc.
mkdir -p fav4 fav
for entry in list_contact_available:#10a010 list_contact_busy:#c02020 \
             list_contact_offline:#808080 list_contact_external:#2020c0 \
             list_room_empty:#20a0a0 list_room_occupied:#a0a020 list_room_full:#a020a0 \
             list_room_lock:#603000 list_room_pin:#006030 \
             searchicon_active:#ff8000 searchicon_inactive:#0080ff searchicon_rollover:#80ff00; do
  convert -size 29x29 xc:"${entry#*:}" PNG32:fav4/"${entry%%:*}".png
done
convert -size 40x20 xc:'#00b050' PNG32:fav4/btn_green.png
convert -size 40x20 xc:'#005020' PNG32:fav4/btn_green_tap.png
convert -size 40x20 xc:'#909090' PNG32:fav4/btn_green_disabled.png
convert fav4/btn_green_tap.png -resize '340x40!' PNG32:btn_green_tap_340x40.png
# The favourites window's two buttons, 38 x 35 like the buttons themselves.
for entry in btn_settings:#c000c0 btn_settings_rollover:#600060 btn_settings_tap:#300030 \
             btn_meeting:#00c0c0 btn_meeting_rollover:#006060 btn_meeting_tap:#003030; do
  convert -size 38x35 xc:"${entry#*:}" PNG32:fav4/"${entry%%:*}".png
done
for entry in add_fav:#ffc000 add_fav_pressed:#c09000 green_check:#00ff00 \
             searching_rightbound:#ff0000 searching_leftbound:#0000ff; do
  convert -size 19x19 xc:"${entry#*:}" PNG32:fav/"${entry%%:*}".png
done
{
  echo '<RCC><qresource prefix="/images/FavoritesWindow-4-2014">'
  for f in fav4/*.png; do echo "<file alias=\"${f#fav4/}\">$f</file>"; done
  echo '</qresource><qresource prefix="/images/FavoritesWindow">'
  for f in fav/*.png; do echo "<file alias=\"${f#fav/}\">$f</file>"; done
  echo '</qresource></RCC>'
} > favorites.qrc
"$rcc" -binary favorites.qrc -o favorites.rcc
# The guest input frames, one flat colour each, under ":/images/GuestLogin/" in guest.rcc.
mkdir -p guest
convert -size 40x30 xc:'#3a6ea5' PNG32:guest/login_guest_input.png
convert -size 40x30 xc:'#e07020' PNG32:guest/login_guest_input_active.png
{
  echo '<RCC><qresource prefix="/images/GuestLogin">'
  for f in guest/*.png; do echo "<file alias=\"${f#guest/}\">$f</file>"; done
  echo '</qresource></RCC>'
} > guest.qrc
"$rcc" -binary guest.qrc -o guest.rcc
