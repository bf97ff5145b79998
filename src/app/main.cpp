#include <iostream>
#include <string>
#include <vector>

#include "app/app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  plovet::app::AppContext context{plovet::ProcessEnv(), std::cout, std::cerr, {}, nullptr};
  const int status = plovet::app::RunMain(args, context);
  std::cout.flush();
  return status;
}
