# Reads a console's font through KDFONTOP without changing it (setfont -O would load another):
# prints "WIDTH HEIGHT COUNT" and writes the glyphs, COUNT times HEIGHT rows, to the file named.
use strict;
my ($tty, $out) = @ARGV;
open(my $fh, "+<", $tty) or die "$tty: $!";
my $buf = "\0" x (512 * 32 * 4);
my $arg = pack("LLLLLx4Q", 1, 0, 32, 32, 512, unpack("Q", pack("p", $buf)));
ioctl($fh, 0x4B72, $arg) or die "KDFONTOP: $!";
my (undef, undef, $w, $h, $n) = unpack("LLLLL", $arg);
open(my $o, ">", $out) or die; binmode $o;
my $pitch = 32 * int(($w + 7) / 8);
for my $c (0 .. $n - 1) { print $o substr($buf, $c * $pitch, $h * int(($w + 7) / 8)); }
print "$w $h $n\n";
