// The plain way to write the same file: an ofstream, operator<< and a flush after every line.
// bench/run compares its bytes with quadspray's and its cost against it. Usage: baseline N
#include <cstdlib>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: quadspray <nuber of faces>" << std::endl;
        return 2;
    }
    const int faces = std::atoi(argv[1]);
    // The seed comes from the count, so the same N draws the same points again. A negative N wraps
    // to a large unsigned seed.
    std::srand(static_cast<unsigned>(faces));
    std::ofstream out("mess.an8");
    if (!out) {
        std::cerr << "Unable to create mess.an8" << std::endl;
        return 1;
    }
    out << "header {" << std::endl;
    out << "\tversion { \"0.62\" }" << std::endl;
    out << "\tbuild { \"2000.11.19\" }" << std::endl;
    out << "}" << std::endl;
    out << "object { \"object01\"" << std::endl;
    out << "\tmesh {" << std::endl;
    out << "\t\tname { \"mesh01\" }" << std::endl;
    out << "\t\tbase {" << std::endl;
    out << "\t\t\torigin { (0 0 0) }" << std::endl;
    out << "\t\t}" << std::endl;
    out << "\t\tmaterial { \" -- default --\" }" << std::endl;
    out << "\t\tsmoothangle { 45 }" << std::endl;
    out << "\t\tmateriallist {" << std::endl;
    out << "\t\t\tmaterialname { \" -- default --\" }" << std::endl;
    out << "\t\t}" << std::endl;
    out << "\t\tpoints{" << std::endl;
    // Four points for each face: N = 2 writes eight lines, while zero or a negative N writes none
    // and leaves the block empty.
    for (int i = 4 * faces; i > 0; --i) {
        // The remainder is 0 to 99, so a coordinate is -50 to 49: a draw of 149 gives -1. Three
        // statements fix the draw order as x, y, z.
        const int x = std::rand() % 100 - 50;
        const int y = std::rand() % 100 - 50;
        const int z = std::rand() % 100 - 50;
        out << "\t\t\t( " << x << ' ' << y << ' ' << z << " )" << std::endl;
    }
    out << "\t\t}" << std::endl;
    out << "\t\tfaces {" << std::endl;
    for (int k = 0; k < faces; ++k) {
        // Face 2 names points 8, 9, 10 and 11.
        const int a = 4 * k;
        out << "\t\t\t4 0 0 -1 ( (" << a << ") (" << a + 1 << ") (" << a + 2 << ") (" << a + 3
            << ") )" << std::endl;
    }
    out << "\t\t}" << std::endl;
    out << "\t}" << std::endl;
    out << "}" << std::endl;
    // A stream's error state stays set, so this one check covers every line above.
    return out.good() ? 0 : 1;
}
