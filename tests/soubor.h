#ifndef SOUBOR_H
#define SOUBOR_H

// Streams for tests: input built from a text, output read back.

#include <cstdio>
#include <string>

// A temporary file that holds exactly the text, empty or not, at its start.
inline std::FILE *proud(const std::string &text)
{
	std::FILE *f = std::tmpfile();
	if (f != nullptr) {
		std::fwrite(text.data(), 1, text.size(), f);
		std::rewind(f);
	}
	return f;
}

// What is left of the stream from where it stands.
inline std::string zbytek(std::FILE *f)
{
	std::string s;
	for (int c; (c = std::getc(f)) != EOF;)
		s += static_cast<char>(c);
	return s;
}

// All that was written to a temporary file; the file is then gone.
inline std::string obsah(std::FILE *f)
{
	std::rewind(f);
	std::string s = zbytek(f);
	std::fclose(f);
	return s;
}

#endif
