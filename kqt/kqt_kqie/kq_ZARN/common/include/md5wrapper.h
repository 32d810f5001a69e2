// MD5 of a text or of a file as 32 lower-case hexadecimal characters.
#pragma once

#include <string>

class MD5;

class md5wrapper {
 public:
  md5wrapper();
  ~md5wrapper();
  md5wrapper(const md5wrapper&) = delete;
  md5wrapper& operator=(const md5wrapper&) = delete;

  std::string getHashFromString(std::string text);
  // "-1" when the file cannot be opened: no true digest has that form.
  std::string getHashFromFile(std::string filename);
  std::string hashit(std::string text);
  std::string convToString(const unsigned char* bytes);

 private:
  MD5* md5;
};
