// Streams for tests: input built from a text, output read back.

#ifndef SOUBOR_H
#define SOUBOR_H

#include <cstdio>
#include <string>

// A temporary file, gone once closed.  WASI has no temporary files of its
// own: there the test runner gives each run a folder of its own as /tmp.
inline std::FILE *docasny()
{
#ifdef __wasi__
	static int kolikaty = 0;
	std::string jmeno = "/tmp/" + std::to_string(kolikaty++);
	std::FILE *f = std::fopen(jmeno.c_str(), "w+b");
	if (f != nullptr)
		std::remove(jmeno.c_str());
	return f;
#else
	return std::tmpfile();
#endif
}

// A temporary file that holds exactly the text, empty or not, at its start.
inline std::FILE *proud(const std::string &text)
{
	std::FILE *f = docasny();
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
